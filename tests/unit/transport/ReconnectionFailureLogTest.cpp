// The log of failed reconnection attempts: the first failure in full, then only a count line per interval.
#include "transport/ReconnectionFailureLog.h"

#include <gtest/gtest.h>

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include "logging/LoggingFacade.h"

namespace {

class CapturingAppender : public log4cplus::Appender {
public:
    explicit CapturingAppender(std::vector<std::string>& lines) : lines_(lines) {}
    ~CapturingAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override { lines_.push_back(event.getMessage()); }

private:
    std::vector<std::string>& lines_;
};

// Errors always reach "errorLog", whatever logger the thread is bound to.
std::vector<std::string> LogOfFailures(std::chrono::milliseconds interval, int failures) {
    std::vector<std::string> lines;
    auto logger = log4cplus::Logger::getInstance(resurgo::logging::kErrorLoggerName);
    logger.addAppender(log4cplus::SharedAppenderPtr(new CapturingAppender(lines)));
    ReconnectionFailureLog log(interval);
    for (int i = 1; i <= failures; ++i) {
        log.Failed("attempt " + std::to_string(i) + " refused");
    }
    logger.removeAllAppenders();
    return lines;
}

TEST(ReconnectionFailureLogTest, AnOutageWritesItsFirstFailureAndThenCounts) {
    const std::vector<std::string> quiet = LogOfFailures(std::chrono::hours(1), 3000);
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_EQ(quiet[0].rfind("####From CBO Reconnection Error while creating socket attempt 1 refused will continue "
                             "attempts ####::",
                             0),
              0u);

    // An interval that has always passed: every later failure is a count line.
    const std::vector<std::string> counted = LogOfFailures(std::chrono::milliseconds(0), 3);
    ASSERT_EQ(counted.size(), 3u);
    EXPECT_EQ(counted[2].rfind("#### Reconnection attempts still failing :: failed attempts :: 3 :: latest failure :: "
                               "attempt 3 refused",
                               0),
              0u);
}

}  // namespace
