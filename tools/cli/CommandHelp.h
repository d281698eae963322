// The operator's help of resurgo-cli: what each command does, every option and an example. The man page is made
// from the same texts (`resurgo-cli --help` and `resurgo-cli help-all`), so the two say the same.
#pragma once

#include <string_view>

// The text shown under "usage:" by `resurgo-cli COMMAND --help`: a one-line summary, then the options and an
// example. Empty for a command without one.
std::string_view CommandHelp(std::string_view command);

// The first line of CommandHelp(command): the command list's description.
std::string_view CommandSummary(std::string_view command);

// Exit statuses and where secrets come from, shared by every command's help.
extern const char* const kCliExitStatusHelp;
