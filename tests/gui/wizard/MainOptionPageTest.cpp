// The main options page: the route Next takes for each operation, the boot configuration repair it runs, and
// the command prompt it opens.
#include <QAbstractButton>
#include <chrono>
#include <thread>

#include "WizardFixture.h"
#include "app/ProcessHelpers.h"
#include "wizard/CommandPrompt.h"
#include "wizard/MainOptionPage.h"

namespace {

// OpNone is refused with an error box; 6 stays on main options with no box; 2 goes on to VHD
// recovery.
TEST_F(WizardTest, NextRoutesByTheChosenOperation) {
    struct Case {
        std::int32_t Operation;
        int Page;
        std::wstring Message;
    };
    const Case cases[] = {
        {OpNone, PageMainOptions, L"Please select an option"},
        {OpVhdRestore, PageVhdRecovery, L""},
        {OpP2vConversion, PageP2v, L""},
        {OpDriverInjection, PageTargetDevice, L""},
        {OpHardwareMigration, PageDissimilarHardware, L""},
        {OpDirectStreaming, PageDirectStreaming, L""},
        {6, PageMainOptions, L""},
        {2, PageVhdRecovery, L""},  // any other value follows the plain order
    };
    GoToMainOptions();
    for (const Case& c : cases) {
        // Every case starts again from main options, since a passing case leaves the wizard on
        // another page.
        sheet_->SetActivePage(PageMainOptions);
        TheRecoveryContext().Operation = c.Operation;
        TheRecoveryContext().DirectStreamingChosen = 1;  // left by an earlier direct-streaming flow
        boxes_.Clear();
        Click(kNextButtonId);
        EXPECT_EQ(Index(), c.Page) << "operation " << c.Operation;
        // Next clears the flag for every operation but direct streaming, OpNone included, even
        // though it stays on the page.
        EXPECT_EQ(TheRecoveryContext().DirectStreamingChosen, c.Operation == OpDirectStreaming ? 1 : 0);
        if (c.Message.empty()) {
            EXPECT_TRUE(boxes_.Shown().empty()) << "operation " << c.Operation;
        } else {
            ASSERT_EQ(boxes_.Shown().size(), 1u);
            EXPECT_EQ(boxes_.Shown()[0].Text, c.Message);
            EXPECT_EQ(boxes_.Shown()[0].Icon, MessageIcon::Error);
            EXPECT_EQ(boxes_.Shown()[0].Caption, L"TolvikQuarn Bare Metal Recovery");
        }
    }
}

TEST_F(WizardTest, FirstVisitStartsAsDirectStreamingAndEveryVisitMakesANewJob) {
    GoToMainOptions();
    EXPECT_EQ(sheet_->WizardButtons(), WizBack | WizNext);
    // On the first visit radio 1011 is checked, so Next goes straight to direct streaming.
    EXPECT_TRUE(FindControl<QAbstractButton>(sheet_.get(), 1011)->isChecked());
    EXPECT_TRUE(ControlText(FindControl(sheet_.get(), 1011)).contains("from the TolvikQuarn Backup Server"));
    EXPECT_TRUE(ControlText(FindControl(sheet_.get(), 1007)).contains("downloaded from TolvikQuarn Server."));
    const std::shared_ptr<RecoveryJob> firstJob = TheRecoveryContext().Job;
    ASSERT_TRUE(firstJob);
    Click(kNextButtonId);
    EXPECT_EQ(Index(), PageDirectStreaming);

    // Back on the main options page: the radio buttons are the operation's only writers, and the choice stays.
    Click(kBackButtonId);
    // Coming back to main options makes a new job, so nothing from the direct-streaming flow is
    // carried on.
    EXPECT_NE(TheRecoveryContext().Job, firstJob);
    // 1007 comes twice to show a later click overwrites an earlier choice rather than keeping the
    // first.
    for (auto [control, operation] : {std::pair{1007, OpVhdRestore},
                                      {1012, OpBootRepair},
                                      {1010, OpDriverInjection},
                                      {1011, OpDirectStreaming},
                                      {1007, OpVhdRestore}}) {
        FindControl<QAbstractButton>(sheet_.get(), control)->click();
        EXPECT_EQ(TheRecoveryContext().Operation, operation) << control;
    }
    Click(kBackButtonId);
    EXPECT_EQ(Index(), PageLicense);
    Click(kNextButtonId);
    // The second visit keeps 1007 checked; only the first visit starts as direct streaming.
    EXPECT_TRUE(FindControl<QAbstractButton>(sheet_.get(), 1007)->isChecked());
    Click(kNextButtonId);
    EXPECT_EQ(Index(), PageVhdRecovery);
}

TEST_F(WizardTest, BootRepairRunsTheBatchOffTheUiThreadAndShowsTheFinishPage) {
    // The batch of the recovery media, under a start directory with a space in its name. It waits until the test
    // lets it go, which the test can do only while the wizard goes on serving its events.
    const std::filesystem::path folder = programDir_ / "cnimg/Vista-win2008-recover-0x5e";
    // The script changes to its own folder, so go and ran.txt lie beside it; it waits up to 600 x
    // 0.1 s = 60 s for go.
    WriteFile(folder / "vista-win2008.bat",
              "cd \"$(dirname \"$0\")\"\nfor i in $(seq 1 600); do [ -e go ] && break; sleep 0.1; done\n"
              "echo ran > ran.txt\n");
    std::filesystem::permissions(folder / "vista-win2008.bat", std::filesystem::perms::owner_all);
    TheRecoveryContext().OperationSucceeded = false;
    GoToMainOptions();
    FindControl<QAbstractButton>(sheet_.get(), 1012)->click();
    Click(kNextButtonId);
    // Next returns while the batch is still waiting: the page stays on main options with no
    // buttons, and ran.txt does not exist yet.
    EXPECT_EQ(Index(), PageMainOptions);
    EXPECT_EQ(sheet_->WizardButtons(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "ran.txt"));
    // Creating go releases the batch; ServeEventsUntil keeps the wizard serving events until the
    // finish page appears.
    WriteFile(folder / "go", "");
    ServeEventsUntil([&] { return Index() == PageFinish; });
    EXPECT_TRUE(std::filesystem::exists(folder / "ran.txt"));
    EXPECT_EQ(ControlText(FindControl(sheet_.get(), 1032)), "Operation completed succesfully. ");
    EXPECT_TRUE(boxes_.Shown().empty());
}

TEST_F(WizardTest, FailedBootRepairShowsItsOutputAndTheFailure) {
    // One line of output and exit code 3; the box quotes both, the finish page says the operation
    // failed.
    WriteFile(programDir_ / "cnimg/Vista-win2008-recover-0x5e/vista-win2008.bat",
              "echo 'The boot configuration data store could not be opened.'\nexit 3\n");
    std::filesystem::permissions(programDir_ / "cnimg/Vista-win2008-recover-0x5e/vista-win2008.bat",
                                 std::filesystem::perms::owner_all);
    GoToMainOptions();
    FindControl<QAbstractButton>(sheet_.get(), 1012)->click();
    Click(kNextButtonId);
    ServeEventsUntil([&] { return Index() == PageFinish; });
    EXPECT_TRUE(ControlText(FindControl(sheet_.get(), 1032)).startsWith("Operation failed."));
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(boxes_.Shown()[0].Text,
              L"The boot configuration repair failed: the batch ended with exit code 3.\n\nLast lines of its "
              L"output:\nThe boot configuration data store could not be opened.\n");
    EXPECT_EQ(boxes_.Shown()[0].Icon, MessageIcon::Error);
}

TEST_F(WizardTest, BootRepairWithoutItsBatchStaysOnTheMainOptions) {
    // No batch is written under programDir_, so Next stays on main options with an error box.
    GoToMainOptions();
    FindControl<QAbstractButton>(sheet_.get(), 1012)->click();
    Click(kNextButtonId);
    EXPECT_EQ(Index(), PageMainOptions);
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(boxes_.Shown()[0].Text, L"Unable to set BCD Configuration.Please contact TolvikQuarn support.");
    EXPECT_EQ(boxes_.Shown()[0].Icon, MessageIcon::Error);
}

// A configured terminal wins with or without a display and is run through CommandInterpreterArgv,
// whose last element is the whole command unsplit; with none, a display gives x-terminal-emulator
// and no display openvt running the shell as a login shell.
TEST(CommandPrompt, ChoosesTheConfiguredTerminalElseOneForTheDisplayElseAVirtualConsole) {
    struct Case {
        std::string Terminal;
        bool Display;
        std::vector<std::string> Argv;
    };
    const std::vector<std::string> configured = CommandInterpreterArgv("foot --title 'Resurgo'");
    const Case cases[] = {
        {"foot --title 'Resurgo'", true, configured},
        {"foot --title 'Resurgo'", false, configured},
        {"", true, {"x-terminal-emulator"}},
        {"", false, {"openvt", "-s", "--", "/bin/bash", "-l"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommandPromptArgv(c.Terminal, c.Display, "/bin/bash"), c.Argv) << c.Terminal << c.Display;
    }
    EXPECT_EQ(configured.back(), "foot --title 'Resurgo'");
}

TEST_F(WizardTest, CommandPromptStartsTheTerminalAndTheWizardGoesOn) {
    const std::filesystem::path marker = root_ / "terminal-started";
    // The configured terminal is a touch command, so the marker appears only if the wizard started
    // it.
    setenv("RESURGO_TERMINAL", ("touch '" + marker.string() + "'").c_str(), 1);
    GoToMainOptions();
    FindControl<QAbstractButton>(sheet_.get(), 1029)->click();
    EXPECT_EQ(Index(), PageMainOptions);
    // The terminal runs detached; give it up to a minute to appear.
    for (int i = 0; i < 600 && !std::filesystem::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Unset here so later tests in the process start without a configured terminal.
    unsetenv("RESURGO_TERMINAL");
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(WizardTest, ATerminalThatCannotStartIsReported) {
    struct Case {
        const char* Terminal;  // RESURGO_TERMINAL, or null for the terminal of the display
        std::wstring Reason;
    };
    const Case cases[] = {
        {nullptr, L"x-terminal-emulator could not be started: No such file or directory"},
        {"no-such-terminal --title Resurgo",
         L"/bin/sh -c no-such-terminal --title Resurgo ended at once with exit code 127"},
    };
    // PATH and DISPLAY are saved to be restored; DISPLAY is set so the display branch is taken and
    // x-terminal-emulator is the terminal tried.
    const std::string path = getenv("PATH");
    const QByteArray display = qgetenv("DISPLAY");
    setenv("DISPLAY", ":99", 1);
    GoToMainOptions();
    for (const Case& c : cases) {
        boxes_.Clear();
        if (c.Terminal != nullptr) {
            setenv("RESURGO_TERMINAL", c.Terminal, 1);
        } else {
            // With PATH holding only root_, x-terminal-emulator cannot be found, which gives "No
            // such file or directory".
            setenv("PATH", root_.c_str(), 1);  // holds no terminal
        }
        FindControl<QAbstractButton>(sheet_.get(), 1029)->click();
        // The failure is reported asynchronously, so events are served until the box appears.
        ServeEventsUntil([&] { return !boxes_.Shown().empty(); });
        // Restored after each case, so the next case and later tests see the original PATH and no
        // configured terminal.
        setenv("PATH", path.c_str(), 1);
        unsetenv("RESURGO_TERMINAL");
        EXPECT_EQ(Index(), PageMainOptions);
        ASSERT_EQ(boxes_.Shown().size(), 1u);
        EXPECT_EQ(boxes_.Shown()[0].Text, L"Unable to open the command prompt: " + c.Reason + L".");
        EXPECT_EQ(boxes_.Shown()[0].Icon, MessageIcon::Error);
    }
    qputenv("DISPLAY", display);
}

}  // namespace
