// One step of network configuration: a tool run with an argument vector whose exit status decides.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// Runs `argv` without input and waits at most `limit` (ending it then). The command and its output go to the log.
// Returns the output (standard output and error); throws std::runtime_error naming the command, how it ended and
// what it wrote when it did not start, did not finish in time or exited with another status than 0.
std::string RunNetworkTool(const std::vector<std::string>& argv,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));
