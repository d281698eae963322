/*
 * Formats console lines and hands them to an installed sink, or to standard output when none is
 * set. One mutex serialises both sink changes and deliveries.
 */
#include "logging/ConsoleOutput.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace resurgo::logging {
namespace {

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

ConsoleSink& Sink() {
    static ConsoleSink sink;
    return sink;
}

}  // namespace

void SetConsoleSink(ConsoleSink sink) {
    const std::lock_guard lock(SinkMutex());
    Sink() = std::move(sink);
}

void ConsolePrint(ConsoleLineKind kind, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    // The first vsnprintf consumes its argument list, so a copy feeds the second pass that writes
    // the text.
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);

    // The sink runs under this non-recursive lock, so a sink that prints through ConsolePrint or
    // replaces itself deadlocks.
    const std::lock_guard lock(SinkMutex());
    if (Sink()) {
        Sink()(kind, text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace resurgo::logging
