// What the console says about its own command line: --help and --version are answered before any display is
// opened, so that they work where none is; whatever Qt did not take as its own option is refused with the usage.
#pragma once

#include <optional>

// The exit status when argv asks for --help or --version (printed on stdout): 0. Nothing otherwise.
std::optional<int> AnswerHelpOrVersion(int argc, char** argv);

// The exit status 2, after the usage on stderr, when argv (as Qt left it, its own options taken out) holds
// anything but the program's name; nothing otherwise.
std::optional<int> RefuseUnknownArguments(int argc, char** argv);
