// A small option parser for the command-line tools: "--name value", "-o value" and positional arguments.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// Raised for a command line that does not fit the command's usage; the tools answer with exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CliArguments {
public:
    // `valueOptions` take the next argument as their value; `flags` take none. Anything else starting with '-'
    // raises UsageError.
    CliArguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                 const std::set<std::string>& flags = {});

    std::optional<std::string> Value(const std::string& option) const;
    bool Flag(const std::string& flag) const { return flags_.count(flag) != 0; }
    const std::vector<std::string>& Positional() const { return positional_; }

private:
    std::map<std::string, std::string> values_;
    std::set<std::string> flags_;
    std::vector<std::string> positional_;
};
