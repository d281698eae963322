/*
 * Sorts the arguments in one left-to-right pass into option values, flags and positionals. A value
 * option takes the next argument whatever it looks like, so "--name --x" stores "--x".
 */
#include "cli/CliArguments.h"

CliArguments::CliArguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                           const std::set<std::string>& flags) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (valueOptions.count(arg) != 0) {
            if (i + 1 == args.size()) {
                throw UsageError(arg + " needs a value");
            }
            // A repeated value option keeps its last value.
            values_[arg] = args[++i];
        } else if (flags.count(arg) != 0) {
            flags_.insert(arg);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option " + arg);
        } else {
            positional_.push_back(arg);
        }
    }
}

std::optional<std::string> CliArguments::Value(const std::string& option) const {
    const auto it = values_.find(option);
    return it == values_.end() ? std::nullopt : std::optional<std::string>(it->second);
}
