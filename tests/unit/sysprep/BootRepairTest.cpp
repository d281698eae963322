/*
 * Tests the step that finds the boot repair batch on the recovery media below the start directory
 * and runs it through the command interpreter. FindBootRepairBatch returns the batch path or, when
 * it is missing, shows one error box naming the branded company and returns an empty string.
 * RunBootRepair waits for the batch to end, gathers its output and error lines and sets the shared
 * success flag of the recovery context. BootRepairFailureText turns a failed outcome into operator
 * text that ends with the last lines of the output. The recovery context, the branding strings and
 * COMSPEC are process-wide, so TearDown sets them back.
 */
#include "sysprep/BootRepair.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/Branding.h"
#include "app/RecoveryContext.h"
#include "platform/ScriptedMessageBoxes.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

class BootRepair : public testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own temporary start directory and a false success flag, so a test
        // expecting true shows that the run set it.
        TheRecoveryContext().StartDirectory = startDir_.Path().string();
        TheRecoveryContext().OperationSucceeded = false;
    }
    void TearDown() override {
        TheRecoveryContext().StartDirectory.clear();
        TheRecoveryContext().OperationSucceeded = true;
        SetBrandingStrings(BrandingStrings{});
        // Cases set COMSPEC to choose the interpreter; leaving it set would change the interpreter
        // of later tests.
        unsetenv("COMSPEC");
    }

    // The batch of the recovery media with this content and these permissions.
    fs::path WriteBatch(const std::string& content, fs::perms permissions = fs::perms::owner_all) {
        // The search finds the batch at this fixed path below the start directory.
        const fs::path folder = startDir_.Path() / "cnimg" / "Vista-win2008-recover-0x5e";
        fs::create_directories(folder);
        const fs::path batch = folder / "vista-win2008.bat";
        std::ofstream(batch) << content;
        // Permissions are applied after writing, so the case without execute rights can drop the
        // execute bit on a file just written.
        fs::permissions(batch, permissions);
        return batch;
    }

    // A start directory whose name the command interpreter must take literally.
    TempDir startDir_{"resurgo boot 'repair' $HOME"};
    // Collects message boxes rather than showing them, so tests can assert how many appeared and
    // what they held.
    ScopedMessageBoxes boxes_;
};

TEST_F(BootRepair, RunsTheBatchToItsEndAndKeepsItsOutput) {
    // The batch writes its marker only after a pause, so a call that did not wait would miss it.
    const fs::path batch =
        WriteBatch("#!/bin/sh\nsleep 0.2\necho repaired > \"$(dirname \"$0\")/marker\"\necho done\necho warn >&2\n");
    int owner = 0;
    ASSERT_EQ(FindBootRepairBatch(&owner), batch.string());
    const BootRepairOutcome outcome = RunBootRepair(batch.string());
    EXPECT_TRUE(outcome.Succeeded) << outcome.Failure;
    EXPECT_TRUE(fs::exists(batch.parent_path() / "marker"));
    // Output lines come without their line ends, and standard output and standard error are both
    // kept, here in the order they were written.
    EXPECT_EQ(outcome.Output, (std::vector<std::string>{"done", "warn"}));
    EXPECT_TRUE(TheRecoveryContext().OperationSucceeded);
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(BootRepair, ABatchThatFailsOrCannotStartIsAFailure) {
    struct Case {
        const char* Name;
        std::string Content;
        fs::perms Permissions;
        const char* Interpreter;  // COMSPEC, or null for the default
        std::string Failure;
        std::string OutputHolds;
    };
    // 126 and 127 are the codes a POSIX shell gives for a file it cannot execute and for a command
    // it cannot find; only a missing command interpreter is reported with the system error text
    // instead of an exit code.
    const Case cases[] = {
        {"exit code", "#!/bin/sh\necho bcdedit failed\nexit 5\n", fs::perms::owner_all, nullptr,
         "the batch ended with exit code 5", "bcdedit failed"},
        {"not executable", "#!/bin/sh\nexit 0\n", fs::perms::owner_read, nullptr, "the batch ended with exit code 126",
         "Permission denied"},
        {"interpreter of the batch missing", "#!/nonexistent/cmd\nexit 0\n", fs::perms::owner_all, nullptr,
         "the batch ended with exit code 127", "not found"},
        {"command interpreter missing", "#!/bin/sh\nexit 0\n", fs::perms::owner_all, "/nonexistent/sh",
         "the command interpreter /nonexistent/sh could not be started: No such file or directory", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path batch = WriteBatch(c.Content, c.Permissions);
        if (c.Interpreter != nullptr) {
            setenv("COMSPEC", c.Interpreter, 1);
        } else {
            unsetenv("COMSPEC");
        }
        // The flag is set to true before each run, so the failure itself must clear it.
        TheRecoveryContext().OperationSucceeded = true;
        const BootRepairOutcome outcome = RunBootRepair(batch.string());
        EXPECT_FALSE(outcome.Succeeded);
        EXPECT_FALSE(TheRecoveryContext().OperationSucceeded);
        EXPECT_EQ(outcome.Failure, c.Failure);
        const std::wstring text = BootRepairFailureText(outcome);
        // rfind with start position 0 can only match at the beginning, so this checks the prefix.
        EXPECT_EQ(text.rfind(L"The boot configuration repair failed: ", 0), 0u);
        if (!c.OutputHolds.empty()) {
            EXPECT_NE(text.find(std::wstring(c.OutputHolds.begin(), c.OutputHolds.end())), std::wstring::npos)
                << std::string(text.begin(), text.end());
        }
    }
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(BootRepair, TheOperatorSeesTheLastLinesOfTheOutput) {
    const fs::path batch = WriteBatch("#!/bin/sh\nfor i in $(seq 1 40); do echo line $i; done\nexit 1\n");
    const std::wstring text = BootRepairFailureText(RunBootRepair(batch.string()));
    EXPECT_EQ(text.find(L"line 25\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"Last lines of its output:\nline 26\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"line 40\n"), std::wstring::npos);
}

TEST_F(BootRepair, MissingBatchIsReportedWithTheCompanyName) {
    BrandingStrings strings;
    strings.CompanyName = L"Acme Ltd";
    // Branding is process-wide, so TearDown resets it to the defaults.
    SetBrandingStrings(strings);
    int owner = 0;
    // No batch was written, so the search fails and reports it in one box.
    EXPECT_EQ(FindBootRepairBatch(&owner), "");
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    const ShownMessageBox box = boxes_.Shown()[0];
    EXPECT_EQ(box.Text, L"Unable to set BCD Configuration.Please contact Acme Ltd support.");
    EXPECT_EQ(box.Caption, L"TolvikQuarn Bare Metal Recovery");
    EXPECT_EQ(box.Icon, MessageIcon::Error);
    // The box carries the owner pointer given to the search.
    EXPECT_EQ(box.Owner, &owner);
    EXPECT_FALSE(TheRecoveryContext().OperationSucceeded);
}

}  // namespace
