#include "cli/LibraryConsoleLines.h"

#include "cli/ProgressReporter.h"
#include "logging/ConsoleOutput.h"

void SendLibraryConsoleLinesToStderr() {
    using resurgo::logging::ConsoleLineKind;
    resurgo::logging::SetConsoleSink([](ConsoleLineKind kind, std::string_view text) {
        if (kind == ConsoleLineKind::Progress) {
            return;
        }
        const auto first = text.find_first_not_of("\r\n");
        const auto last = text.find_last_not_of("\r\n");
        if (first != std::string_view::npos) {
            ProgressReporter::PrintLine(text.substr(first, last - first + 1));
        }
    });
}
