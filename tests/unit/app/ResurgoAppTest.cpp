/*
 * Tests application start-up. A subclass points the program file name into a temporary directory,
 * and the fixture runs InitInstance from the root directory with a wizard runner that records the
 * title. The tests then check the message boxes captured by ScopedMessageBoxes, the branding and
 * the shared recovery context. Each test writes or omits lk.conf in that directory before running.
 * TearDown puts back the working directory, the branding and the context fields, because all three
 * outlive a single test.
 */
#include "app/ResurgoApp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "app/Branding.h"
#include "app/RecoveryContext.h"
#include "platform/ScriptedMessageBoxes.h"

namespace fs = std::filesystem;

namespace {

// The application as installed in a temporary program directory.
class InstalledApp : public CResurgoApp {
public:
    // The runner goes to the base class. The directory is kept only to answer ProgramFileName.
    InstalledApp(fs::path directory, WizardRunner runner)
        : CResurgoApp(std::move(runner)), directory_(std::move(directory)) {}

protected:
    // Start-up takes its directory from this name: the tests expect both the working directory and
    // StartDirectory to become programDir_.
    std::string ProgramFileName() const override { return (directory_ / "resurgo").string(); }

private:
    fs::path directory_;
};

class StartUp : public testing::Test {
protected:
    void SetUp() override {
        startedIn_ = fs::current_path();
        // The space in the name checks that start-up copes with a program directory containing
        // spaces. mkdtemp fills in the X's in place, so the buffer must be writable.
        char pattern[] = "/tmp/resurgo app XXXXXX";
        // Resolving symlinks here lets programDir_ compare equal to fs::current_path() once
        // start-up has changed into it.
        programDir_ = fs::canonical(::mkdtemp(pattern));
        // Cleared so that an inherited value cannot launch a command in tests that never set it.
        unsetenv("RESURGO_ENV_INIT");
    }

    void TearDown() override {
        fs::current_path(startedIn_);
        fs::remove_all(programDir_);
        SetBrandingStrings(BrandingStrings{});
        RecoveryContext& context = TheRecoveryContext();
        context.IsCloud = false;
        context.Region = 0;
        context.HomeServerName.clear();
        context.StartDirectory.clear();
        unsetenv("RESURGO_ENV_INIT");
    }

    void WriteConfig(const std::string& text) { std::ofstream(programDir_ / "lk.conf") << text; }

    // Runs start-up from another directory; returns the wizard's title, or nothing when the wizard did not run.
    std::optional<std::wstring> Run() {
        // Starting from / shows that start-up moves into the program directory itself rather than
        // relying on where it was launched.
        fs::current_path("/");
        std::optional<std::wstring> title;
        InstalledApp app(programDir_, [&](const std::wstring& wizardTitle) { title = wizardTitle; });
        // Every case here expects false, whether or not the wizard ran.
        EXPECT_FALSE(app.InitInstance());
        return title;
    }

    fs::path startedIn_;
    fs::path programDir_;
    ScopedMessageBoxes boxes_;
};

TEST_F(StartUp, MissingConfigurationWarnsAndRunsTheWizardWithDefaults) {
    EXPECT_EQ(Run(), L"TolvikQuarn Recovery Console");
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    const ShownMessageBox box = boxes_.Shown()[0];
    EXPECT_EQ(box.Text,
              L"Unable to open configuration file.Please verify you have installed Win AIK for windows 7 or above.");
    EXPECT_EQ(box.Caption, L"TolvikQuarn Bare Metal Recovery");
    EXPECT_EQ(box.Buttons, MessageButtons::Ok);
    EXPECT_EQ(fs::current_path(), programDir_);
    EXPECT_EQ(TheRecoveryContext().StartDirectory, programDir_.string());
}

TEST_F(StartUp, InvalidConfigurationEndsWithoutTheWizard) {
    // This differs from the accepted "[LKMain]\n" of a later test only by the space after the
    // header. That is enough for one box and no wizard.
    WriteConfig("[LKMain] \nCompanyName=Acme\n");
    EXPECT_EQ(Run(), std::nullopt);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::wstring>{L"Invalid configuration file"});
    EXPECT_EQ(boxes_.Shown()[0].Caption, L"TolvikQuarn Bare Metal Recovery");
}

TEST_F(StartUp, ConfigurationSetsBrandingAndContext) {
    // Values keep their leading space: ProductName " Acme" gives the caption " Acme Bare Metal
    // Recovery". IsCloud=2 counts as true, and Region accepts a negative number.
    WriteConfig("[LKMain]\nCompanyName=Acme Ltd\nProductName= Acme\nIsCloud= 2\nRegion=-3\nHomeServerName=hs1\n");
    EXPECT_EQ(Run(), L"Acme Ltd Recovery Console");
    EXPECT_TRUE(boxes_.Shown().empty());
    EXPECT_EQ(MessageCaption(), L" Acme Bare Metal Recovery");
    const RecoveryContext& context = TheRecoveryContext();
    EXPECT_TRUE(context.IsCloud);
    EXPECT_EQ(context.Region, -3);
    EXPECT_EQ(context.HomeServerName, L"hs1");
}

TEST_F(StartUp, EmptyConfigurationKeepsDefaults) {
    // An empty file is accepted silently, unlike a missing one, and keeps the default title.
    WriteConfig("");
    EXPECT_EQ(Run(), L"TolvikQuarn Recovery Console");
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(StartUp, StartsTheEnvironmentInitialisationWithoutWaiting) {
    WriteConfig("[LKMain]\n");
    // The command waits for the wizard to have run, so start-up must not wait for it.
    const fs::path wizardRan = programDir_ / "wizard ran";
    const fs::path marker = programDir_ / "env init ran";
    // The result goes to a .part file that is then renamed, so the marker appears only when
    // complete and the poll below never reads half a line.
    const std::string command = "while [ ! -e '" + wizardRan.string() + "' ]; do sleep 0.05; done; pwd > '" +
                                marker.string() + ".part' && mv '" + marker.string() + ".part' '" + marker.string() +
                                "'";
    setenv("RESURGO_ENV_INIT", command.c_str(), 1);
    fs::current_path("/");
    InstalledApp app(programDir_, [&](const std::wstring&) { std::ofstream{wizardRan}; });
    EXPECT_FALSE(app.InitInstance());
    // Bounded only so that a broken start cannot hang the run.
    for (int i = 0; i < 600 && !fs::exists(marker); ++i) {
        // At most 600 polls of 50 ms, about 30 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string ranIn;
    std::getline(std::ifstream(marker), ranIn);
    // pwd printed programDir_ rather than /, so the command runs in the program directory.
    EXPECT_EQ(ranIn, programDir_.string());
}

}  // namespace
