/*
 * Sets up the named restore logger once per process, under the shared logging mutex, with a
 * rolling file appender in the given directory. It then binds the calling thread's logger, whether
 * or not this call did the setup.
 */
#include "streaming/RestoreLog.h"

#include <memory>

#include <log4cplus/fileappender.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include "logging/LoggingFacade.h"

namespace {

// 20971520 bytes is 20 MiB per file. With five backups, at most six files exist at once.
constexpr long kMaxLogFileSize = 20971520;
constexpr int kMaxBackupFiles = 5;

}  // namespace

bool ConfigureRestoreLog(const std::string& directory) {
    using namespace resurgo::logging;
    bool configured = false;
    {
        std::lock_guard lock(LoggingMutex());
        if (!IsLoggerNameRegistered(kServerLoggerName)) {
            RegisterLoggerName(kServerLoggerName);
            log4cplus::helpers::Properties properties;
            properties.setProperty("ConversionPattern", "%D{%d-%m-%y %H:%M:%S} [%t] [%1.-1p] [%50.50M] %m %n");
            log4cplus::SharedAppenderPtr appender(new log4cplus::RollingFileAppender(
                directory + "/" + kRestoreLogFileName, kMaxLogFileSize, kMaxBackupFiles));
            appender->setName(kServerLoggerName);
            appender->setLayout(std::make_unique<log4cplus::PatternLayout>(properties));
            log4cplus::Logger logger = log4cplus::Logger::getInstance(kServerLoggerName);
            // With additivity off, these records stay out of the root logger's appenders.
            logger.setAdditivity(false);
            logger.addAppender(appender);
            configured = true;
        }
    }
    // Runs outside the lock and on every call, so a thread that finds the logger already
    // registered is still bound.
    BindThreadLogger();
    return configured;
}
