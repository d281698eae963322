// What resurgo-cli shows while it copies: a line rewritten in place on a terminal (script gives the command one),
// plain lines in a pipe, and never the library's own console lines; and vhd-cat's data on standard output alone.

#include <gtest/gtest.h>

#include <regex>

#include "LoopDiskFixtures.h"

namespace disktest {
namespace {

// `command` run by a shell on a terminal of its own; what the terminal showed.
int RunOnTerminal(const std::string& command, std::string* shown) {
    return RunProgram({"script", "-qfec", command, "/dev/null"}, shown);
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

std::string Sha256Of(const std::string& file) {
    std::string sum;
    EXPECT_EQ(RunProgram({"sha256sum", file}, &sum), 0);
    return sum.substr(0, 64);
}

class CliProgressTest : public SourceDiskTest {};

TEST_F(CliProgressTest, RestoreVhdDrawsALineInPlaceOnATerminalAndPlainLinesInAPipe) {
    RequireTools({"script", "sha256sum"});
    ASSERT_FALSE(HasFatalFailure());
    const std::string targetFile = *dir_ / "progress-target.raw";
    MakeBlankFile(targetFile, SourceDisk::kSize);
    LoopDisk target(targetFile);
    const std::vector<std::string> restore = {Tool("resurgo-cli"),  "restore-vhd", source_->EncryptedImage,
                                              "--target",           target.Node(), "--password-file",
                                              source_->PasswordFile};
    const std::regex closingLine("restore-vhd: 100% 48\\.0 MiB of 48\\.0 MiB in [0-9.]+ s, [0-9.]+ [KMG]?i?B/s");

    std::string command;
    for (const std::string& word : restore) {
        command += Quoted(word) + " ";
    }
    std::string shown;
    ASSERT_EQ(RunOnTerminal(command, &shown), 0) << shown;
    EXPECT_TRUE(
        std::regex_search(shown, std::regex(R"(\r\x1b\[Krestore-vhd: +[0-9]+%  [0-9.]+ [KMG]?i?B of 48\.0 MiB  )"
                                            R"([0-9.]+ [KMG]?i?B/s  [0-9]{2}:[0-9]{2}:[0-9]{2} left)")))
        << shown;
    EXPECT_TRUE(std::regex_search(shown, closingLine)) << shown;

    std::string piped;
    ASSERT_EQ(RunProgram(restore, &piped, "", true), 0) << piped;
    EXPECT_EQ(piped.find_first_of("\r\x1b"), std::string::npos) << piped;
    EXPECT_TRUE(std::regex_search(piped, closingLine)) << piped;

    for (const std::string* output : {&shown, &piped}) {
        EXPECT_EQ(output->find("MB/second"), std::string::npos) << *output;
    }
    EXPECT_EQ(Sha256Of(targetFile), Sha256Of(source_->Versions.back()));
}

// With "-o -" standard output carries the disk and nothing else, also while stderr draws on a terminal.
TEST_F(CliProgressTest, VhdCatToStandardOutputWritesTheDiskOnly) {
    RequireTools({"script", "sha256sum"});
    ASSERT_FALSE(HasFatalFailure());
    const std::string sumFile = *dir_ / "cat.sha256";
    std::string shown;
    ASSERT_EQ(RunOnTerminal(Quoted(Tool("resurgo-cli")) + " vhd-cat " + Quoted(source_->EncryptedImage) +
                                " -o - --password-file " + Quoted(source_->PasswordFile) + " | sha256sum > " +
                                Quoted(sumFile),
                            &shown),
              0)
        << shown;
    EXPECT_NE(shown.find("vhd-cat: 100%"), std::string::npos) << shown;
    EXPECT_EQ(ReadFile(sumFile).substr(0, 64), Sha256Of(source_->Versions.back()));
    EXPECT_FALSE(fs::exists("-"));
}

}  // namespace
}  // namespace disktest
