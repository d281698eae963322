/*
 * Parses a file of key = value lines into a ServerConfig. It throws ConfigError naming the line
 * number at the first line it cannot use.
 */
#include "ServerConfig.h"

#include <fstream>
#include <string_view>

namespace {

// Strips spaces, tabs and carriage returns, so files with CRLF line ends parse too; all-blank text
// gives an empty string.
std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

BlockType ParseBlockType(const std::string& value, int lineNumber) {
    if (value == "plain") {
        return BlockType::Plain;
    }
    if (value == "4" || value == "5" || value == "6") {
        // Casts the digit itself, so "5" gives the BlockType whose value is 5.
        return static_cast<BlockType>(value[0] - '0');
    }
    throw ConfigError("line " + std::to_string(lineNumber) + ": block-type must be plain, 4, 5 or 6");
}

}  // namespace

ServerConfig ReadServerConfig(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw ConfigError("cannot read " + path);
    }
    ServerConfig config;
    std::string line;
    for (int lineNumber = 1; std::getline(in, line); ++lineNumber) {
        // Everything from the first '#' is dropped, so no value can contain '#'.
        const std::string text = Trim(line.substr(0, line.find('#')));
        if (text.empty()) {
            continue;
        }
        // Splits at the first '=', so a value may hold further '=' signs.
        const auto equals = text.find('=');
        if (equals == std::string::npos) {
            throw ConfigError("line " + std::to_string(lineNumber) + ": expected key = value");
        }
        const std::string key = Trim(std::string_view(text).substr(0, equals));
        const std::string value = Trim(std::string_view(text).substr(equals + 1));
        if (key == "auth-code") {
            // auth-code may repeat, and each line adds a code; for every other key a later line
            // replaces an earlier one.
            config.AuthCodes.push_back(value);
        } else if (key == "build-number") {
            try {
                config.BuildNumber = std::stod(value);
            } catch (const std::exception&) {
                throw ConfigError("line " + std::to_string(lineNumber) + ": build-number is not a number");
            }
        } else if (key == "block-type") {
            config.Blocks = ParseBlockType(value, lineNumber);
        } else if (key == "stream-password") {
            config.StreamPassword = value;
        } else if (key == "image-password") {
            config.ImagePassword = value;
        } else if (key == "host-name") {
            config.HostName = value;
        } else {
            throw ConfigError("line " + std::to_string(lineNumber) + ": unknown key " + key);
        }
    }
    return config;
}
