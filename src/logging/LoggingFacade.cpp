/*
 * Keeps the process-wide registry of logger names and the map from kernel thread identifiers to
 * logger names. Both sit behind one recursive mutex in a state object created on first use, and a
 * scope resolves its loggers from that map. Binding checks the registry and inserts the thread's
 * entry under the same lock.
 */
#include "logging/LoggingFacade.h"

#include "platform/Utf8.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include <log4cplus/helpers/loglog.h>

namespace resurgo::logging {
namespace {

struct FacadeState {
    FacadeState() {
        // Records of unbound threads go to loggers without appenders on purpose; log4cplus would otherwise
        // complain about that on stderr once per process.
        log4cplus::helpers::LogLog::getLogLog()->setQuietMode(true);
    }
    std::recursive_mutex mutex;
    std::vector<std::string> registeredNames;
    std::map<std::uint32_t, std::string> threadLoggers;
};

FacadeState& State() {
    static FacadeState state;
    return state;
}

// Created during static initialisation, as the facade promises.
[[maybe_unused]] const FacadeState& kInitialised = State();

void BindCallingThread(const std::string& candidate) {
    FacadeState& state = State();
    std::lock_guard lock(state.mutex);
    // try_emplace leaves an existing entry untouched, which is what makes the first binding of a
    // thread win.
    state.threadLoggers.try_emplace(CurrentThreadId(), candidate);
}

}  // namespace

std::recursive_mutex& LoggingMutex() { return State().mutex; }

// gettid gives the kernel's identifier of this thread, so each thread of the process has its own
// key.
std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

void BindThreadLogger() {
    // The lock is held across the registry check and the insertion, so a name registered meanwhile
    // cannot split them; BindCallingThread locks the same recursive mutex again.
    std::lock_guard lock(LoggingMutex());
    BindCallingThread(IsLoggerNameRegistered(kServerLoggerName) ? kServerLoggerName : kUnknownLoggerName);
}

void BindThreadLoggerByName(const std::string& name) {
    std::lock_guard lock(LoggingMutex());
    BindCallingThread(IsLoggerNameRegistered(name) ? name : kUnknownLoggerName);
}

void UnbindThreadLogger() {
    FacadeState& state = State();
    std::lock_guard lock(state.mutex);
    state.threadLoggers.erase(CurrentThreadId());
}

std::string BoundLoggerName() {
    FacadeState& state = State();
    std::lock_guard lock(state.mutex);
    const auto found = state.threadLoggers.find(CurrentThreadId());
    return found == state.threadLoggers.end() ? kUnknownLoggerName : found->second;
}

// No lock is taken and duplicates are not checked: the caller holds LoggingMutex, and a repeated
// name only adds a second copy that find still matches.
void RegisterLoggerName(const std::string& name) { State().registeredNames.push_back(name); }

bool IsLoggerNameRegistered(const std::string& name) {
    const auto& names = State().registeredNames;
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string_view SourceBaseName(std::string_view path) {
    // For "src/x/Foo.cpp" or "C:\x\Foo.cpp" this gives "Foo.cpp".
    const auto cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

LogScope::LogScope(const char* function)
    : function_(function),
      errorLogger_(log4cplus::Logger::getInstance(kErrorLoggerName)),
      uiRequestLogger_(log4cplus::Logger::getInstance(kUiRequestLoggerName)),
      threadLogger_(log4cplus::Logger::getInstance(BoundLoggerName())) {}

std::string LogScope::LocationSuffix(const char* file, int line) {
    std::string suffix = " [";
    suffix += SourceBaseName(file);
    suffix += ":" + std::to_string(line) + "]";
    return suffix;
}

void LogScope::Append(std::ostringstream& out, const std::wstring& text) {
    // Wide texts are written as UTF-8.
    out << WideToUtf8(text);
}

}  // namespace resurgo::logging
