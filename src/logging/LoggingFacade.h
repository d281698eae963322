// The logging facade every component writes through. Records are routed by the operating-system thread that
// writes them: threads bound while the restore log is configured go to "lkserver" (the only logger with an
// appender), every other thread to "lkunknown", which writes nowhere. Errors are written twice, to "errorLog"
// and to the thread's logger, with a " [file:line]" suffix.
//
// Use: LOG_SCOPE("Class::Method"); once at the top of a function, then LogInfo(...), LogWarn(...), LogError(...)
// with the pieces of the message (texts and numbers, concatenated).
#pragma once

#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include <log4cplus/logger.h>

namespace resurgo::logging {

inline constexpr const char* kServerLoggerName = "lkserver";
inline constexpr const char* kUnknownLoggerName = "lkunknown";
inline constexpr const char* kErrorLoggerName = "errorLog";
inline constexpr const char* kUiRequestLoggerName = "uirequestprocessorLog";

// Guards the logger-name registry and the thread-to-logger map. Recursive: the restore-log set-up holds it
// while it configures log4cplus and registers "lkserver".
std::recursive_mutex& LoggingMutex();

// The operating-system identifier of the calling thread (what the map is keyed by).
std::uint32_t CurrentThreadId();

// Binds the calling thread to "lkserver" when that name is registered, else to "lkunknown". The first binding
// of a thread wins.
void BindThreadLogger();
// Binds the calling thread to `name` when registered, else to "lkunknown"; only when the thread has no entry.
void BindThreadLoggerByName(const std::string& name);
// Removes the calling thread's entry, if any.
void UnbindThreadLogger();
// The name the calling thread's records go to (its entry, or "lkunknown").
std::string BoundLoggerName();

// Registry of the logger names that were given an output. The caller holds LoggingMutex().
void RegisterLoggerName(const std::string& name);
bool IsLoggerNameRegistered(const std::string& name);

// The part of a source path after its last backslash or slash; the whole path when it has neither.
std::string_view SourceBaseName(std::string_view path);

// The three logger handles of one logging scope, resolved once when the scope starts.
class LogScope {
public:
    explicit LogScope(const char* function);

    template <typename... Pieces>
    void Info(const char* file, int line, const Pieces&... pieces) const {
        if (threadLogger_.isEnabledFor(log4cplus::INFO_LOG_LEVEL)) {
            threadLogger_.forcedLog(log4cplus::INFO_LOG_LEVEL, Concat(pieces...), file, line, function_);
        }
    }

    template <typename... Pieces>
    void Warn(const char* file, int line, const Pieces&... pieces) const {
        if (threadLogger_.isEnabledFor(log4cplus::WARN_LOG_LEVEL)) {
            threadLogger_.forcedLog(log4cplus::WARN_LOG_LEVEL, Concat(pieces..., LocationSuffix(file, line)), file,
                                    line, function_);
        }
    }

    template <typename... Pieces>
    void Error(const char* file, int line, const Pieces&... pieces) const {
        const bool toErrorLog = errorLogger_.isEnabledFor(log4cplus::ERROR_LOG_LEVEL);
        const bool toThreadLog = threadLogger_.isEnabledFor(log4cplus::ERROR_LOG_LEVEL);
        if (!toErrorLog && !toThreadLog) {
            return;
        }
        const std::string text = Concat(pieces..., LocationSuffix(file, line));
        if (toErrorLog) {
            errorLogger_.forcedLog(log4cplus::ERROR_LOG_LEVEL, text, file, line, function_);
        }
        if (toThreadLog) {
            threadLogger_.forcedLog(log4cplus::ERROR_LOG_LEVEL, text, file, line, function_);
        }
    }

    const log4cplus::Logger& ThreadLogger() const { return threadLogger_; }

private:
    static std::string LocationSuffix(const char* file, int line);
    static void Append(std::ostringstream& out, const std::wstring& text);
    static void Append(std::ostringstream& out, const wchar_t* text) { Append(out, std::wstring(text)); }
    template <typename Piece>
    static void Append(std::ostringstream& out, const Piece& piece) {
        out << piece;
    }
    template <typename... Pieces>
    static std::string Concat(const Pieces&... pieces) {
        std::ostringstream out;
        (Append(out, pieces), ...);
        return out.str();
    }

    const char* function_;
    log4cplus::Logger errorLogger_;
    log4cplus::Logger uiRequestLogger_;
    log4cplus::Logger threadLogger_;
};

}  // namespace resurgo::logging

#define LOG_SCOPE(function) const ::resurgo::logging::LogScope resurgoLogScope_(function)
#define LogInfo(...) resurgoLogScope_.Info(__FILE__, __LINE__, __VA_ARGS__)
#define LogWarn(...) resurgoLogScope_.Warn(__FILE__, __LINE__, __VA_ARGS__)
#define LogError(...) resurgoLogScope_.Error(__FILE__, __LINE__, __VA_ARGS__)
