// SYSTEM hives of an offline Windows for the registry tests, built with the real hivexsh from the minimal hive in
// tests/fixtures/registry, placed in a Windows folder tree, and read back with hivexget.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "integration/vhdlib/LoopDiskFixtures.h"

namespace hivetest {

namespace fs = std::filesystem;
using disktest::ReadFile;
using disktest::RunProgram;
using disktest::WriteFile;

// The services every control set of a built hive holds, each with Start = 3 and two values beside it.
inline const std::vector<std::string> kServices = {"IntelIde", "nvstor"};

// A control set of a built hive: its number and the services it holds.
struct ControlSet {
    unsigned Number;
    std::vector<std::string> Services = kServices;
};

// The hivexsh script of a SYSTEM hive: Select\Current set to `current` (a hivexsh value such as "dword:1" or
// "string:1"; empty: no Select key) and the given control sets.
inline std::string SystemHiveScript(const std::string& current, const std::vector<ControlSet>& sets) {
    std::string script;
    if (!current.empty()) {
        script += "add Select\ncd Select\nsetval 1\nCurrent\n" + current + "\ncd ..\n";
    }
    for (const ControlSet& set : sets) {
        char name[16];
        std::snprintf(name, sizeof name, "ControlSet%03u", set.Number);
        script += std::string("add ") + name + "\ncd " + name + "\nadd Services\ncd Services\n";
        for (const std::string& service : set.Services) {
            script += "add " + service + "\ncd " + service + "\nsetval 3\nStart\ndword:3\nType\ndword:1\n" +
                      "ImagePath\nstring:System32\\drivers\\" + service + ".sys\ncd ..\n";
        }
        script += "cd \\\n";
    }
    return script + "commit\n";
}

// Builds the hive `file` from a copy of the minimal hive and `script`.
inline void BuildHive(const std::string& file, const std::string& script) {
    fs::create_directories(fs::path(file).parent_path());
    fs::copy_file(std::string(RESURGO_SOURCE_DIR) + "/tests/fixtures/registry/minimal-hive", file,
                  fs::copy_options::overwrite_existing);
    std::string output;
    ASSERT_EQ(RunProgram({"hivexsh", "-w", file}, &output, script, true), 0) << "hivexsh: " << output;
}

// The usual SYSTEM hive of a Windows tree under `root`: control sets 1, 2 and 10, with `current`. Its path.
inline std::string BuildWindowsTree(const std::string& root, const std::string& current = "dword:1") {
    const std::string hive = root + "/Windows/System32/config/SYSTEM";
    BuildHive(hive, SystemHiveScript(current, {{1}, {2}, {10}}));
    return hive;
}

// What hivexget prints for `key` (all its values, one line each), or for its value `value`.
inline std::string HiveGet(const std::string& file, const std::string& key, const std::string& value = "") {
    std::vector<std::string> argv{"hivexget", file, key};
    if (!value.empty()) {
        argv.push_back(value);
    }
    std::string output;
    EXPECT_EQ(RunProgram(argv, &output), 0) << "hivexget " << file << " " << key << " " << value;
    return output;
}

inline std::string Sha256(const std::string& file) {
    std::string output;
    EXPECT_EQ(RunProgram({"sha256sum", file}, &output), 0) << "sha256sum " << file;
    return output.substr(0, output.find(' '));
}

// The sha256 of every file under `root`, by path: equal snapshots mean nothing was changed, added or removed.
inline std::map<std::string, std::string> TreeSnapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        files[entry.path().string()] = entry.is_regular_file() ? Sha256(entry.path().string()) : "folder";
    }
    return files;
}

// Makes the hive's header say that its log files hold changes it lacks: the first sequence number one ahead of
// the second, with the header checksum (XOR of its first 127 little-endian words) made right again, so that the
// hive is otherwise valid.
inline void MarkChangesPending(const std::string& file) {
    std::string bytes = ReadFile(file);
    ASSERT_GE(bytes.size(), 512u);
    const auto word = [&](std::size_t offset) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) {
            value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
        }
        return value;
    };
    const auto store = [&](std::size_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[offset + i] = static_cast<char>(value >> (8 * i) & 0xFF);
        }
    };
    store(4, word(8) + 1);
    std::uint32_t checksum = 0;
    for (std::size_t offset = 0; offset < 508; offset += 4) {
        checksum ^= word(offset);
    }
    store(508, checksum);
    WriteFile(file, bytes);
}

}  // namespace hivetest
