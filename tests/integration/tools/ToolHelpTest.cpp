// Every program and every resurgo-cli command answers --help with its usage on standard output and exit status 0,
// and a command line that does not fit with its usage and exit status 2.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <regex>

#include "LoopDiskFixtures.h"
#include "support/TextLines.h"

namespace disktest {
namespace {

// The command lines to try: each program alone, and each command that `resurgo-cli --help` lists.
std::vector<std::vector<std::string>> CommandLines() {
    std::vector<std::vector<std::string>> lines = {
        {Tool("resurgo")}, {Tool("resurgo-cli")}, {Tool("resurgo-image-writer")}, {Tool("resurgo-backup-server")}};
    std::string list;
    EXPECT_EQ(RunProgram({Tool("resurgo-cli"), "--help"}, &list), 0);
    bool inList = false;
    for (const std::string& line : Lines(list)) {
        if (line == "Commands:") {
            inList = true;
        } else if (inList && line.rfind("  ", 0) == 0) {
            lines.push_back({Tool("resurgo-cli"), line.substr(2, line.find(' ', 2) - 2)});
        } else {
            inList = false;
        }
    }
    EXPECT_GE(lines.size(), 18u) << list;
    return lines;
}

std::string Joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& a : argv) {
        text += (text.empty() ? "" : " ") + fs::path(a).filename().string();
    }
    return text;
}

TEST(ToolHelpTest, EveryProgramAndCommandAnswersHelpAndRefusesAWrongOption) {
    // The console looks at what Qt left of its command line only once Qt has a display: an offscreen one here.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (std::vector<std::string> argv : CommandLines()) {
        const std::string name = Joined(argv);
        SCOPED_TRACE(name);
        argv.push_back("--help");
        std::string help;
        EXPECT_EQ(RunProgram(argv, &help), 0);
        EXPECT_EQ(help.rfind("usage: " + name, 0), 0u) << help;
        EXPECT_NE(help.find("Exit status: 0"), std::string::npos) << help;
        EXPECT_NE(help.find("Example"), std::string::npos) << help;

        argv.back() = "--no-such-option";
        std::string refusal;
        EXPECT_EQ(RunProgram(argv, &refusal, "", true), 2);
        EXPECT_NE(refusal.find("--no-such-option"), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("usage: " + name), std::string::npos) << refusal;
    }
}

TEST(ToolHelpTest, MissingArgumentsPrintTheUsage) {
    const std::vector<std::string> lines[] = {
        {Tool("resurgo-cli")},
        {Tool("resurgo-cli"), "restore-vhd", "image.vhd"},
        {Tool("resurgo-cli"), "vhd-cat", "image.vhd"},
        {Tool("resurgo-cli"), "vhd-info", "--password-file"},
        {Tool("resurgo-image-writer"), "--out", "/tmp"},
        {Tool("resurgo-backup-server"), "--config", "/dev/null"},
    };
    for (const auto& argv : lines) {
        SCOPED_TRACE(Joined(argv));
        std::string output;
        EXPECT_EQ(RunProgram(argv, &output, "", true), 2);
        EXPECT_NE(output.find("usage: "), std::string::npos) << output;
    }
}

TEST(ToolHelpTest, VersionIsTheProjectsVersion) {
    for (const char* program : {"resurgo", "resurgo-cli", "resurgo-image-writer", "resurgo-backup-server"}) {
        std::string version;
        EXPECT_EQ(RunProgram({Tool(program), "--version"}, &version), 0);
        EXPECT_TRUE(std::regex_match(version, std::regex(std::string(program) + " [0-9]+\\.[0-9]+\\.[0-9]+\n")))
            << version;
    }
}

}  // namespace
}  // namespace disktest
