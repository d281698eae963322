// The progress page and its runner on real disks and files: the context and the job are set as the earlier pages
// set them, then the page is made current and the wizard runs until the finish page appears. The source is a
// two-file AES-256, LZ4 chain made by the image writer; outputs are checked with qemu-img and byte comparisons.
#include <QLabel>
#include <QProgressBar>
#include <limits>

#include "../common/UiThreadBoxes.h"
#include "WizardFixture.h"
#include "app/Branding.h"
#include "integration/sysprep-registry/SystemHiveFixture.h"
#include "integration/sysprep/WindowsDiskFixture.h"
#include "integration/vhdlib/LoopDiskFixtures.h"
#include "platform/Utf8.h"
#include "streaming/RemoteDiskRecovery.h"
#include "wizard/ProgressFigures.h"
#include "wizard/ProgressPage.h"

namespace {

using namespace disktest;

// Tests the progress page end to end. Each fixture test fills the recovery context as the earlier
// pages would, activates the progress page and serves events until the finish page is current. It
// then checks the finish text, the message boxes recorded by messages_, and the output. One
// two-version GPT chain is built per suite and reused. Each test gets a fresh work folder for
// targets and outputs, and TearDown drops the session and that folder. The figures helpers are
// tested first on their own.
constexpr const wchar_t* kPassword = L"Ch41n-p@ss";
// Compared verbatim with the finish page's text, trailing space included.
const QString kSucceededRestore = "Recovery completed succesfully. ";
const QString kSucceededConversion = "P2V conversion completed succesfully.";

// A zero total gives 0 whatever is done, and done beyond total clamps to 100. Results truncate: 1
// of 3 is 33 and 2 of 3 is 66. The huge cases need arithmetic that does not overflow when scaling
// by 100, so kMax/2 of kMax, just under half, gives 49.
TEST(ProgressFigures, PercentIsWholeClampedAndExactForHugeCounts) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t Done;
        std::uint64_t Total;
        int Percent;
    };
    const Case cases[] = {
        {0, 0, 0},
        {7, 0, 0},
        {0, 10, 0},
        {1, 3, 33},
        {2, 3, 66},
        {10, 10, 100},
        {11, 10, 100},
        {1ull << 62, 1ull << 63, 50},  // done × 100 does not fit in 64 bits
        {kMax / 2, kMax, 49},
        {kMax - 1, kMax, 99},
        {kMax, kMax, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PercentDone(c.Done, c.Total), c.Percent) << c.Done << " of " << c.Total;
    }
    // Zero bytes done or zero seconds give an empty text. 10 MiB in 2 s is 5.0 MB/s, and the
    // remaining 7200 MiB at that rate take 1440 s, shown as 0:24:00. When more is done than the
    // total, nothing is left, so 0:00:00.
    EXPECT_EQ(TransferRateText(0, 100, 3.0), "");
    EXPECT_EQ(TransferRateText(10 * MiB, 100, 0.0), "");
    EXPECT_EQ(TransferRateText(10 * MiB, 7210 * MiB, 2.0), "5.0 MB/s, 0:24:00 left");
    EXPECT_EQ(TransferRateText(12 * MiB, 10 * MiB, 2.0), "6.0 MB/s, 0:00:00 left");
}

// A 40 MiB GPT disk whose partition 1 lies 1 MiB from the start, 16 MiB long, in two versions, and the chain of
// both made by the image writer (AES-256, LZ4).
struct SourceChain {
    static constexpr std::uint64_t kSize = 40 * MiB;
    static constexpr std::uint64_t kPartitionOffset = 1 * MiB;
    static constexpr std::uint64_t kPartitionLength = 16 * MiB;
    std::string Newest;  // the chain's newest file
    std::string Raw;     // the newest version as a raw disk
};

// v0 fills the partition with 'A' and 20 to 26 MiB with 'B'. v1 then overwrites 5 MiB through 4
// KiB past 6 MiB with 'C', and 30 to 33 MiB with 'D', so the second file carries changes inside
// and outside the partition. The sfdisk script's sector 2048 and 32768 sectors match
// kPartitionOffset and kPartitionLength.
SourceChain BuildSourceChain(const TempDir& dir) {
    const std::string v0 = dir / "v0.raw";
    const std::string v1 = dir / "v1.raw";
    MakeDiskFile(v0, SourceChain::kSize, "label: gpt\nstart=2048, size=32768, type=L\n");
    FillRange(v0, 1 * MiB, 16 * MiB, 'A');
    FillRange(v0, 20 * MiB, 6 * MiB, 'B');
    fs::copy_file(v0, v1);
    FillRange(v1, 5 * MiB, 1 * MiB + 4096, 'C');
    FillRange(v1, 30 * MiB, 3 * MiB, 'D');
    const std::string passwordFile = dir / "password";
    // The file holds kPassword's text plus a newline; the tests pass kPassword as the key.
    WriteFile(passwordFile, "Ch41n-p@ss\n");
    fs::create_directories(dir / "chain");
    // The chain is written with no listing file; the returned newest path and v1 fill Newest and
    // Raw in that order.
    return {WriteChain({Tool("resurgo-image-writer"), "--out", dir / "chain", "--compression", "lz4", "--cipher", "5",
                        "--password-file", passwordFile, "--no-listing", v0, v1}),
            v1};
}

// Activating the main options page must clear a key left by a previous job.
TEST_F(WizardTest, ANewJobStartsWithoutTheLastKey) {
    TheRecoveryContext().Password = L"left from the last job";
    sheet_->SetActivePage(PageMainOptions);
    EXPECT_TRUE(TheRecoveryContext().Password.empty());
}

class ProgressPageTest : public WizardTest {
protected:
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Unlike the P2V fixture, WizardTest::SetUp runs first here. The chain is built once for the
    // suite, while work_ is a new folder for each test.
    void SetUp() override {
        WizardTest::SetUp();
        RequireTools({"sfdisk", "qemu-img"});
        ASSERT_FALSE(HasFatalFailure());
        if (dir_ == nullptr) {
            dir_ = new TempDir("resurgo-progress");
            source_ = BuildSourceChain(*dir_);
        }
        ASSERT_FALSE(source_.Newest.empty()) << "the source chain could not be built";
        work_ = std::make_unique<TempDir>("resurgo-progress-run");
    }

    // The session is reset after the wizard's own teardown, so a session set by the driver test
    // does not reach the next test.
    void TearDown() override {
        WizardTest::TearDown();
        TheRecoveryContext().Session.reset();
        work_.reset();
    }

    // The job the target device page or the P2V page leaves for the progress page.
    static std::shared_ptr<RecoveryJob> RestoreJob(const std::string& target, bool wholeDisk = true) {
        auto job = std::make_shared<RecoveryJob>();
        job->SourcePath = Utf8ToWide(source_.Newest);
        job->TargetPath = Utf8ToWide(target);
        job->WholeDisk = wholeDisk;
        // A partition job copies only the source's partition, 1 MiB in and 16 MiB long; a
        // whole-disk job leaves both at zero.
        job->PartitionOffset = wholeDisk ? 0 : SourceChain::kPartitionOffset;
        job->PartitionLength = wholeDisk ? 0 : SourceChain::kPartitionLength;
        return job;
    }
    // A conversion is the whole-disk restore job plus a format: 1 for VHD and 2 for VMDK, as the
    // qemu-img formats in the conversion test show.
    static std::shared_ptr<RecoveryJob> ConversionJob(const std::string& output, std::int32_t format) {
        auto job = RestoreJob(output);
        job->VirtualDiskFormat = format;
        return job;
    }

    // Makes the progress page current for `operation`, as the page before it does.
    void Start(std::int32_t operation, std::shared_ptr<RecoveryJob> job, const wchar_t* password = kPassword) {
        RecoveryContext& context = TheRecoveryContext();
        context.Operation = operation;
        context.Job = std::move(job);
        context.Password = password;
        // Cleared at every start so tests that loop over runs see only the current run's boxes.
        messages_.Clear();
        sheet_->SetActivePage(PageProgress);
    }
    // Starts `operation` and serves the wizard until the finish page appears.
    void Run(std::int32_t operation, std::shared_ptr<RecoveryJob> job, const wchar_t* password = kPassword) {
        Start(operation, std::move(job), password);
        ServeEventsUntil([&] { return Index() == PageFinish; });
    }

    QString FinishText() const { return ControlText(FindControl(sheet_.get(), 1032)); }
    // The failure text names the program folder, so it is built from programDir_ each time.
    QString FailedText() const {
        return QString::fromStdString("Operation failed. Contact support with the log file created in " +
                                      programDir_.string() + " . ");
    }
    ProgressPage* Progress() const { return PageAt<ProgressPage>(PageProgress); }

    static inline TempDir* dir_ = nullptr;
    static inline SourceChain source_;
    std::unique_ptr<TempDir> work_;
    UiThreadBoxes messages_;  // installed over the fixture's boxes: records every box and the thread it came from
};

// After each run the key must be gone from the context and control 1031 must read 100. qemu-img
// info checks that the file opens in the given format. compare checks that its content equals the
// raw newest version, so the output must include the second file's changes.
TEST_F(ProgressPageTest, ConvertsTheChainToAMergedVhdAndAVmdk) {
    struct Case {
        std::int32_t Format;
        const char* Output;
        const char* QemuFormat;
    };
    for (const Case& c : {Case{1, "merged.vhd", "vpc"}, Case{2, "disk.vmdk", "vmdk"}}) {
        const std::string output = *work_ / c.Output;
        Run(OpP2vConversion, ConversionJob(output, c.Format));
        EXPECT_EQ(FinishText(), kSucceededConversion) << c.Output;
        EXPECT_TRUE(messages_.Shown().empty()) << c.Output;
        EXPECT_TRUE(TheRecoveryContext().Password.empty());
        EXPECT_EQ(ControlText(FindControl(sheet_.get(), 1031)), "100");
        std::string info;
        EXPECT_EQ(RunProgram({"qemu-img", "info", "-f", c.QemuFormat, output}, &info), 0) << info;
        std::string compare;
        EXPECT_EQ(RunProgram({"qemu-img", "compare", "-f", c.QemuFormat, "-F", "raw", output, source_.Raw}, &compare),
                  0)
            << c.Output << ": " << compare;
    }
}

TEST_F(ProgressPageTest, ActivationOffersOnlyADisabledFinishAndASecondOneStartsNothing) {
    MakeBlankFile(*work_ / "target.raw", SourceChain::kSize);
    LoopDisk target(*work_ / "target.raw");
    Start(OpVhdRestore, RestoreJob(target.Node()));
    // Right after activation only a disabled Finish is offered, and the bar and percent both start
    // at 0.
    EXPECT_EQ(sheet_->WizardButtons(), WizDisabledFinish);
    EXPECT_EQ(FindControl<QProgressBar>(sheet_.get(), 1020)->value(), 0);
    EXPECT_EQ(ControlText(FindControl(sheet_.get(), 1031)), "0");
    EXPECT_EQ(ControlText(FindControl(sheet_.get(), 1030)), "Initializing the progress.Please wait.");

    // Activated again before the first operation was wound up (its ending call waits for this thread).
    sheet_->SetActivePage(PageProgress);
    // The second activation must not start another run. The first stays active, and the job's
    // SourcePathList ends with one entry.
    EXPECT_TRUE(Progress()->OperationActive());
    ServeEventsUntil([&] { return Index() == PageFinish; });
    EXPECT_EQ(TheRecoveryContext().Job->SourcePathList.size(), 1u);
    EXPECT_EQ(FinishText(), kSucceededRestore);
    EXPECT_TRUE(messages_.Shown().empty());
}

TEST_F(ProgressPageTest, RestoresAWholeDiskAndOnePartition) {
    MakeBlankFile(*work_ / "disk.raw", SourceChain::kSize);
    LoopDisk disk(*work_ / "disk.raw");
    Run(OpVhdRestore, RestoreJob(disk.Node()));
    EXPECT_EQ(FinishText(), kSucceededRestore);
    EXPECT_TRUE(messages_.Shown().empty());
    // The whole loop device must equal the raw newest version byte for byte.
    EXPECT_TRUE(ReadFile(disk.Node()) == ReadFile(source_.Raw)) << "the restored disk differs from the source";

    // A 32 MiB disk whose partition (2 MiB from the start, 20 MiB long) takes the source's partition.
    MakeDiskFile(*work_ / "volume.raw", 32 * MiB, "label: gpt\nstart=4096, size=40960, type=L\n");
    // The volume is filled with 0x5A first, so any byte of the partition left unwritten would
    // differ from the source.
    FillRange(*work_ / "volume.raw", 2 * MiB, 20 * MiB, '\x5A');
    LoopDisk volumeDisk(*work_ / "volume.raw");
    // DiskAt lists the loop device with its one partition; that partition's node is the restore
    // target.
    const std::optional<StorageDisk> listed = DiskAt(volumeDisk.Node());
    ASSERT_TRUE(listed && listed->Partitions.size() == 1);
    Run(OpVhdRestore, RestoreJob(listed->Partitions[0].Node, false));
    EXPECT_EQ(FinishText(), kSucceededRestore);
    EXPECT_TRUE(messages_.Shown().empty());
    // Only the first 16 MiB of the 20 MiB partition are compared, against the source's partition
    // range.
    EXPECT_TRUE(ReadRange(volumeDisk.Node(), 2 * MiB, SourceChain::kPartitionLength) ==
                ReadRange(source_.Raw, SourceChain::kPartitionOffset, SourceChain::kPartitionLength))
        << "the restored partition differs from the source's";
}

// The failed run must raise exactly one box, on the UI thread, with the failed finish text and the
// key cleared. The inner scope ends before a writable LoopDisk is attached to the same file, so
// the second run shows the page recovers.
TEST_F(ProgressPageTest, ReadOnlyTargetFailsWithOneBoxOnTheUiThreadAndTheNextRestoreSucceeds) {
    MakeBlankFile(*work_ / "disk.raw", SourceChain::kSize);
    {
        int error = 0;
        std::optional<LoopMapping> readOnly = LoopMapping::Attach(*work_ / "disk.raw", 0, 0, true, error);
        // error holds the errno from a failed attach.
        ASSERT_TRUE(readOnly) << std::strerror(error);
        Run(OpVhdRestore, RestoreJob(readOnly->Node()));
        ASSERT_EQ(messages_.Shown().size(), 1u);
        EXPECT_FALSE(messages_.Shown()[0].Text.empty());
        EXPECT_EQ(messages_.Shown()[0].Caption, MessageCaption());
        EXPECT_EQ(messages_.OffUiThread(), 0);
        EXPECT_EQ(FinishText(), FailedText());
        EXPECT_FALSE(TheRecoveryContext().OperationSucceeded);
        EXPECT_TRUE(TheRecoveryContext().Password.empty());
    }
    LoopDisk writable(*work_ / "disk.raw");
    Run(OpVhdRestore, RestoreJob(writable.Node()));
    EXPECT_EQ(FinishText(), kSucceededRestore);
    EXPECT_TRUE(messages_.Shown().empty());
}

// The wrong-key cases fail on decryption, while the full-folder cases expect the write to run out
// of space in the 4 MiB folder. In both, the runner must leave the folder empty, with no partial
// output.
TEST_F(ProgressPageTest, WrongKeyAndFullOutputFolderFailWithTheirMessageAndLeaveNoOutput) {
    const std::string small = *work_ / "small";
    SmallTmpfs tmpfs(small, "4m");
    struct Case {
        const char* Name;
        std::string Folder;
        std::int32_t Format;
        const wchar_t* Password;
    };
    const Case cases[] = {
        {"wrong key, VHD", *work_ / "out", 1, L"not the key"},
        {"wrong key, VMDK", *work_ / "out", 2, L"not the key"},
        {"full folder, VHD", small, 1, kPassword},
        {"full folder, VMDK", small, 2, kPassword},
    };
    for (const Case& c : cases) {
        fs::create_directories(c.Folder);
        // Each case reuses the same output name in its folder, which must be empty again before
        // the next case.
        Run(OpP2vConversion, ConversionJob(c.Folder + "/disk.out", c.Format), c.Password);
        ASSERT_EQ(messages_.Shown().size(), 1u) << c.Name;
        EXPECT_FALSE(messages_.Shown()[0].Text.empty()) << c.Name;
        EXPECT_EQ(FinishText(), FailedText()) << c.Name;
        EXPECT_TRUE(fs::is_empty(c.Folder)) << c.Name << ": a partial output was left";
    }
    EXPECT_EQ(messages_.OffUiThread(), 0);
}

TEST_F(ProgressPageTest, FinishPageShowsTheFinalOutcomeTheFirstTime) {
    const std::string output = *work_ / "merged.vhd";
    // Runs alternate: even runs fail with a wrong key and odd runs succeed. The output is removed
    // before each run so a success always starts from no file.
    for (int run = 0; run < 10; ++run) {
        const bool succeeds = run % 2 == 1;
        fs::remove(output);
        // The finish page is sampled as soon as it is current: it must not show the last run's outcome first.
        Run(OpP2vConversion, ConversionJob(output, 1), succeeds ? kPassword : L"not the key");
        EXPECT_EQ(FinishText(), succeeds ? kSucceededConversion : FailedText()) << "run " << run;
    }
}

// The drivers of the session's folder go into the Windows volumes of the job's target disk, with the stand-in
// servicing tool: on their own, and after a restore whose disk holds no Windows.
TEST_F(ProgressPageTest, DriverInjectionRunsOnItsOwnAndAfterARestore) {
    RequireTools({"mkntfs", "ntfs-3g", "hivexsh"});
    ASSERT_FALSE(HasFatalFailure());
    ::setenv("RESURGO_SERVICING_TOOL", windowsdisk::FixturePath("fake-servicing-tool").c_str(), 1);
    // The destructor unsets the variable however the test leaves, including through an early
    // ASSERT return.
    struct ToolSetting {
        ~ToolSetting() { ::unsetenv("RESURGO_SERVICING_TOOL"); }
    } toolSetting;
    windowsdisk::MakeWindowsDiskFile(*work_ / "windows.raw", work_->Path().string());
    ASSERT_FALSE(HasFatalFailure());
    LoopDisk windows(*work_ / "windows.raw");
    fs::create_directories(*work_ / "drivers");
    WriteFile(*work_ / "drivers/acmestor.inf", "[Version]\r\n");
    // The drivers come from the session's folder; TearDown resets the session afterwards.
    TheRecoveryContext().Session = std::make_shared<RemoteDiskRecovery>();
    TheRecoveryContext().Session->DriverFolder = Utf8ToWide(work_->File("drivers"));
    // An empty device name gives disk number -1, a job with no target disk; otherwise the job gets
    // DiskAt's number for the device.
    const auto jobFor = [](const std::string& disk) {
        auto job = std::make_shared<RecoveryJob>();
        job->TargetDiskNumber = disk.empty() ? -1 : DiskAt(disk)->Number;
        return job;
    };

    Run(OpDriverInjection, jobFor(windows.Node()));
    ASSERT_EQ(messages_.Shown().size(), 2u) << "one summary per Windows volume";
    for (const ShownMessageBox& box : messages_.Shown()) {
        // rfind at position 0 tests that the text begins with the summary header; each box must be
        // owned by the progress page.
        EXPECT_EQ(box.Text.rfind(L"\t\t Driver Injection Summary \n\n", 0), 0u);
        EXPECT_NE(box.Text.find(L"oem1.inf         acmestor.inf"), std::wstring::npos);
        EXPECT_EQ(box.Owner, static_cast<void*>(static_cast<QWidget*>(Progress())));
    }
    EXPECT_EQ(FinishText(), "Operation completed succesfully. ");

    // With no target disk, nothing is injected, no box appears and the run ends as a failure.
    Run(OpDriverInjection, jobFor(""));
    EXPECT_TRUE(messages_.Shown().empty());
    EXPECT_EQ(FinishText(), FailedText());

    MakeBlankFile(*work_ / "disk.raw", SourceChain::kSize);
    LoopDisk disk(*work_ / "disk.raw");
    auto restore = RestoreJob(disk.Node());
    // A restore with a target disk number also runs injection afterwards. The restored disk holds
    // no Windows, so one note is shown, yet the restore still finishes as a success and the disk
    // matches the source.
    restore->TargetDiskNumber = jobFor(disk.Node())->TargetDiskNumber;
    Run(OpVhdRestore, restore);
    EXPECT_EQ(messages_.Texts(), std::vector<std::wstring>{L"No Windows installation was found on the target disk."});
    EXPECT_EQ(FinishText(), kSucceededRestore);
    EXPECT_TRUE(ReadFile(disk.Node()) == ReadFile(source_.Raw));
}

// The dissimilar-hardware page leaves the Windows volume and the processor brand in the context; the change runs
// on the runner's thread and its failure is told by the page.
TEST_F(ProgressPageTest, HardwareMigrationChangesTheHiveOfTheChosenVolume) {
    // TargetCpuBrand 1 must lead to IntelIde's Start value being set to 0 in the hive under the
    // chosen volume.
    const std::string hive = hivetest::BuildWindowsTree(work_->Path().string());
    RecoveryContext& context = TheRecoveryContext();
    context.TargetWindowsVolume = Utf8ToWide(work_->Path().string());
    context.TargetCpuBrand = 1;

    Run(OpHardwareMigration, std::make_shared<RecoveryJob>());
    EXPECT_TRUE(messages_.Shown().empty());
    EXPECT_EQ(FinishText(), "Operation completed succesfully. ");
    EXPECT_EQ(hivetest::HiveGet(hive, "\\ControlSet001\\Services\\IntelIde", "Start"), "0\n");

    // Without the hive, the second run must fail with one error box owned by the page, raised on
    // the UI thread.
    fs::remove(hive);
    Run(OpHardwareMigration, std::make_shared<RecoveryJob>());
    ASSERT_EQ(messages_.Shown().size(), 1u);
    EXPECT_EQ(messages_.Shown()[0].Text, L"Unable to load the hive.");
    EXPECT_EQ(messages_.Shown()[0].Icon, MessageIcon::Error);
    EXPECT_EQ(messages_.Shown()[0].Owner, static_cast<QWidget*>(Progress()));
    EXPECT_EQ(FinishText(), FailedText());
    EXPECT_EQ(messages_.OffUiThread(), 0);
    // Clears the volume so later tests do not inherit it.
    context.TargetWindowsVolume.clear();
}

TEST_F(ProgressPageTest, ConfirmedCancelStopsTheRunningRestoreAndJoinsItsThread) {
    MakeBlankFile(*work_ / "disk.raw", SourceChain::kSize);
    LoopDisk disk(*work_ / "disk.raw");
    Start(OpVhdRestore, RestoreJob(disk.Node()));
    // The Yes answer is queued before Cancel so the confirmation is accepted. The run must then
    // stop before all 40 MiB are done, as DoneUnits below kSize shows, and the wizard ends
    // rejected.
    messages_.Answer(MessageAnswer::Yes);
    Click(kCancelButtonId);

    EXPECT_FALSE(Progress()->OperationActive());
    EXPECT_EQ(sheet_->result(), QDialog::Rejected);
    const RecoveryJob& job = *TheRecoveryContext().Job;
    EXPECT_EQ(job.State, JobEndedIncomplete);
    EXPECT_LT(job.DoneUnits, SourceChain::kSize);
    EXPECT_FALSE(TheRecoveryContext().OperationSucceeded);
    EXPECT_TRUE(TheRecoveryContext().Password.empty());
    // The stopped run's ending call is dropped: no message, no finish page.
    QApplication::processEvents();
    EXPECT_EQ(Index(), PageProgress);
    // The confirmation question is the only box the whole cancel shows.
    EXPECT_EQ(messages_.Texts(), std::vector<std::wstring>{L"Do you want to cancel and restart this machine?"});
}

}  // namespace
