#include "sysprep/BootRepair.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/Branding.h"
#include "app/RecoveryContext.h"
#include "platform/ScriptedMessageBoxes.h"

namespace fs = std::filesystem;

namespace {

class BootRepair : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/resurgo boot 'repair' $HOME XXXXXX";
        startDir_ = ::mkdtemp(pattern);
        TheRecoveryContext().StartDirectory = startDir_.string();
        TheRecoveryContext().OperationSucceeded = false;
    }
    void TearDown() override {
        fs::remove_all(startDir_);
        TheRecoveryContext().StartDirectory.clear();
        TheRecoveryContext().OperationSucceeded = true;
        SetBrandingStrings(BrandingStrings{});
    }

    fs::path startDir_;
    ScopedMessageBoxes boxes_;
};

TEST_F(BootRepair, RunsTheBatchToItsEnd) {
    const fs::path folder = startDir_ / "cnimg" / "Vista-win2008-recover-0x5e";
    fs::create_directories(folder);
    const fs::path batch = folder / "vista-win2008.bat";
    // The batch writes its marker only after a pause, so a call that did not wait would miss it.
    std::ofstream(batch) << "#!/bin/sh\nsleep 0.2\necho repaired > \"$(dirname \"$0\")/marker\"\nexit 5\n";
    fs::permissions(batch, fs::perms::owner_all);

    int owner = 0;
    EXPECT_TRUE(RunBootRepair(&owner));
    EXPECT_TRUE(fs::exists(folder / "marker"));
    EXPECT_TRUE(TheRecoveryContext().OperationSucceeded);
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(BootRepair, MissingBatchIsReportedWithTheCompanyName) {
    BrandingStrings strings;
    strings.CompanyName = L"Acme Ltd";
    SetBrandingStrings(strings);
    int owner = 0;
    EXPECT_FALSE(RunBootRepair(&owner));
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    const ShownMessageBox box = boxes_.Shown()[0];
    EXPECT_EQ(box.Text, L"Unable to set BCD Configuration.Please contact Acme Ltd support.");
    EXPECT_EQ(box.Caption, L"TolvikQuarn Bare Metal Recovery");
    EXPECT_EQ(box.Icon, MessageIcon::Error);
    EXPECT_EQ(box.Owner, &owner);
    EXPECT_FALSE(TheRecoveryContext().OperationSucceeded);
}

}  // namespace
