// The library's own lines for the console (speed, percent complete, queue and socket notices). They go to standard
// output by default, as the console prints them; a program whose standard output carries data, or which draws
// its own progress line, installs a sink that drops or redirects them.
#pragma once

#include <functional>
#include <string_view>

namespace resurgo::logging {

enum class ConsoleLineKind {
    Progress,  // a running figure, usually rewritten in place ("\r%d MB/second")
    Notice,    // a one-off message
};

using ConsoleSink = std::function<void(ConsoleLineKind kind, std::string_view text)>;

// Replaces where the lines go; an empty sink restores standard output. Lines are delivered one at a time.
void SetConsoleSink(ConsoleSink sink);

// Formats one line (printf rules) and hands it to the sink.
void ConsolePrint(ConsoleLineKind kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace resurgo::logging
