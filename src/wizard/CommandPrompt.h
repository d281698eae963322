// The troubleshooting command prompt of the main options page: a terminal window started beside the wizard,
// which stays usable while the terminal runs.
#pragma once

#include <string>
#include <vector>

// The program that opens the command prompt: the configured terminal command line (RESURGO_TERMINAL, run by the
// command interpreter) when there is one; else the system's terminal emulator when a display is available; else
// `shell` on a new virtual console, switched to.
std::vector<std::string> CommandPromptArgv(const std::string& terminal, bool hasDisplay, const std::string& shell);

// Starts the command prompt and watches it for a second: "" when it started, else the reason (also logged) naming
// the program: it could not be started, or it ended at once with a failure. The terminal then runs on alone.
// Blocks for that second: call it off the UI thread.
std::string OpenCommandPrompt();
