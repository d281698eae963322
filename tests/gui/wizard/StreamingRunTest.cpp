// The direct-streaming restore on the progress page, against resurgo-backup-server on 127.0.0.1 onto loop devices:
// the session is connected and its disk chosen as the direct-streaming page leaves it, the target is set as the
// target device page sets it, and the progress page runs until the finish page appears. Also the target page's
// refusal of a disk in use before anything is asked of the server.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/UiThreadBoxes.h"
#include "WizardFixture.h"
#include "integration/streaming/StreamingFixture.h"
#include "platform/Utf8.h"
#include "streaming/RemoteDiskRecovery.h"
#include "streaming/SessionMessages.h"
#include "transport/LarkspurThread.h"
#include "vhdlib/StorageSystem.h"
#include "wizard/ProgressPage.h"
#include "wizard/RemoteDiskRecoveryPage.h"

namespace {

using namespace streaming_test;
using Clock = std::chrono::steady_clock;

// A server that goes silent ends a test in half a minute instead of the production 300: long enough that a
// Cancel that only waited for the stream to give up would show. A connection that cannot be re-established is
// given up after as long.
const bool kShortWaits = (::setenv("RESURGO_TEST_STREAM_WAIT_SECONDS", "30", 1), true);

constexpr const char* kCode = "CODE-5e21";
constexpr std::uint64_t kDiskSize = 64 << 20;
const QString kSucceeded = "Operation completed succesfully. ";
const std::wstring kNotConnected =
    L"Unable to connect to the backup server. Please ensure that the backup server is accessible from this machine.";
const std::wstring kWriteFailed = L"Error While Writing Data to Disk";

std::string Config(const std::string& blockType, int buildNumber) {
    return std::string("auth-code = ") + kCode + "\nbuild-number = " + std::to_string(buildNumber) +
           "\nblock-type = " + blockType + "\nstream-password = tide&gravel\n";
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class StreamingRunTest : public WizardTest {
protected:
    static void SetUpTestSuite() { source_ = std::make_unique<SourceDisk>(); }
    static void TearDownTestSuite() { source_.reset(); }

    void TearDown() override {
        WizardTest::TearDown();
        // The session waits for its restore thread; the closed channel's receive thread ends on its own.
        TheRecoveryContext().Session.reset();
        for (int i = 0; i < 400 && RunningThreadCount() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Connects a fresh session of the context to `server` and chooses disk 0 of restore point 0, as the
    // direct-streaming page does.
    static RemoteDiskRecovery& Connect(const ServerProcess& server, std::uint64_t diskSize = kDiskSize) {
        RecoveryContext& context = TheRecoveryContext();
        context.Session = std::make_shared<RemoteDiskRecovery>();
        RemoteDiskRecovery& session = *context.Session;
        EXPECT_TRUE(session.OpenChannel("127.0.0.1", server.Port()));
        EXPECT_TRUE(session.AuthenticateSession(kCode));
        std::string host;
        EXPECT_TRUE(ParseTimeStampListXml(session.FetchRestorePoints(), session.RestorePoints, host));
        if (!session.RestorePoints.empty()) {
            session.SelectedRestorePoint = session.RestorePoints.front();
        }
        EXPECT_NE(session.FetchDiskList().find("<Larkspur>"), std::string::npos);
        session.DiskInformation.DiskKey = 0;
        session.SelectedDisk.Name = L"Disk0";
        session.SelectedDisk.VolumeLength = static_cast<std::int64_t>(diskSize);
        context.Operation = OpDirectStreaming;
        context.DirectStreamingChosen = 1;
        return session;
    }

    // Makes the progress page current with `target` as the target page leaves it.
    void Start(const std::string& target) {
        RecoveryContext& context = TheRecoveryContext();
        context.Job = std::make_shared<RecoveryJob>();
        context.Job->WholeDisk = true;
        context.Job->TargetPath = Utf8ToWide(target);
        // As the target device page does: the disk that gets the drivers after the restore.
        for (const StorageDisk& disk : DefaultStorageSystem().ReadDisks()) {
            if (disk.Node == target) {
                context.Job->TargetDiskNumber = disk.Number;
            }
        }
        messages_.Clear();
        sheet_->SetActivePage(PageProgress);
    }
    // Serves the wizard until `done`, at most `limit`; false when it did not come.
    static bool ServeUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
        const auto deadline = Clock::now() + limit;
        ServeEventsUntil([&] { return done() || Clock::now() > deadline; });
        return done();
    }
    bool RunToFinish(const std::string& target) {
        Start(target);
        return ServeUntil([&] { return Index() == PageFinish; });
    }

    // Cancels the running restore with Yes and checks that it ended at once: the session finished, its channel
    // and the transport's threads gone, the run wound up as failed without any message or finish page.
    void CancelAndExpectAClean() {
        RemoteDiskRecovery& session = *TheRecoveryContext().Session;
        messages_.Answer(MessageAnswer::Yes);
        const auto cancelled = Clock::now();
        Click(kCancelButtonId);

        EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(2)) << "the stop waited for the stream's time limit";
        EXPECT_FALSE(PageAt<ProgressPage>(PageProgress)->OperationActive());
        EXPECT_EQ(sheet_->result(), QDialog::Rejected);
        EXPECT_TRUE(session.Finished.load());
        EXPECT_FALSE(session.WriteSucceeded.load());
        EXPECT_EQ(session.Channel(), nullptr);
        EXPECT_EQ(RunningThreadCount(), 0) << "a transport thread outlived the cancelled restore";
        EXPECT_FALSE(TheRecoveryContext().OperationSucceeded);
        QApplication::processEvents();
        EXPECT_EQ(Index(), PageProgress);
        EXPECT_EQ(messages_.Texts(), std::vector<std::wstring>{L"Do you want to cancel and restart this machine?"});
    }

    // Selects the row of the disk at `device` on the target device page.
    bool ChooseTarget(const std::string& device) const {
        auto* list = FindControl<QTreeWidget>(sheet_.get(), 1015);
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const DeviceRecord& record =
                TheRecoveryContext().Job->Devices->at(list->topLevelItem(i)->text(3).toULong());
            if (record.DevicePath == Utf8ToWide(device)) {
                list->setCurrentItem(list->topLevelItem(i));
                return true;
            }
        }
        return false;
    }

    QString FinishText() const { return ControlText(FindControl(sheet_.get(), 1032)); }
    QString FailedText() const {
        return QString::fromStdString("Operation failed. Contact support with the log file created in " +
                                      programDir_.string() + " . ");
    }
    QString StatusText() const { return ControlText(FindControl(sheet_.get(), 1030)); }

    static inline std::unique_ptr<SourceDisk> source_;
    UiThreadBoxes messages_;
};

TEST_F(StreamingRunTest, StreamsTheDiskFromBothServerGenerationsAndThenAsksForAConnection) {
    struct Case {
        const char* BlockType;
        int BuildNumber;
    };
    for (const Case c : {Case{"6", 912}, Case{"4", 0}}) {
        SCOPED_TRACE(std::string("block type ") + c.BlockType + ", build number " + std::to_string(c.BuildNumber));
        const ServerProcess server(source_->Root(), Config(c.BlockType, c.BuildNumber));
        const LoopDisk target(kDiskSize);
        RemoteDiskRecovery& session = Connect(server);
        Start(target.Device());
        // The stream does not advance the job's state: the first poll shows the initial status text.
        EXPECT_EQ(StatusText(), "Initializing the progress.Please wait.");
        ASSERT_TRUE(ServeUntil([&] { return session.Finished.load(); }));
        // The end is noticed by the run, not by the page's next poll.
        const auto finished = Clock::now();
        ASSERT_TRUE(ServeUntil([&] { return Index() == PageFinish; }));
        EXPECT_LT(Clock::now() - finished, ProgressPage::kPollInterval / 4);

        EXPECT_EQ(FinishText(), kSucceeded);
        EXPECT_TRUE(TheRecoveryContext().OperationSucceeded);
        EXPECT_TRUE(messages_.Shown().empty());
        EXPECT_TRUE(target.Holds(source_->Image())) << "the streamed disk differs from the source";
        EXPECT_EQ(TheRecoveryContext().Job->DoneUnits, TheRecoveryContext().Job->TotalUnits);
        EXPECT_EQ(session.Channel(), nullptr) << "the session stays open after the restore";

        // The channel is closed: running again without Connect asks for a connection and sends nothing.
        // Every request the server receives is one log line "<time> R<nn> ..."; the session's last was "R31".
        ASSERT_TRUE(ServeUntil([&] { return server.Log().find(" R31") != std::string::npos; }));
        const std::size_t requests = Count(server.Log(), " R");
        ASSERT_TRUE(RunToFinish(target.Device()));
        ASSERT_EQ(messages_.Shown().size(), 1u);
        EXPECT_EQ(messages_.Shown()[0].Text, kNotConnected);
        EXPECT_EQ(messages_.Shown()[0].Icon, MessageIcon::Error);
        EXPECT_EQ(FinishText(), FailedText());
        EXPECT_EQ(Count(server.Log(), " R"), requests) << server.Log();
    }
    EXPECT_EQ(messages_.OffUiThread(), 0);
}

TEST_F(StreamingRunTest, TheOperatorStreamsADiskFromTheDirectStreamingPageToTheFinishPage) {
    const ServerProcess server(source_->Root(), Config("6", 912));
    const LoopDisk target(kDiskSize);
    ::setenv("RESURGO_STREAM_PORT", server.Port().c_str(), 1);
    GoToMainOptions();
    FindControl<QAbstractButton>(sheet_.get(), 1011)->click();
    Click(kNextButtonId);
    ASSERT_EQ(Index(), PageDirectStreaming);
    auto* page = PageAt<RemoteDiskRecoveryPage>(PageDirectStreaming);
    const auto requestAnswered = [page] { return ServeUntil([page] { return !page->RequestRunning(); }); };

    FindControl<QLineEdit>(sheet_.get(), 1022)->setText("127.0.0.1");
    FindControl<QLineEdit>(sheet_.get(), 1058)->setText(kCode);
    FindControl<QPushButton>(sheet_.get(), 1121)->click();
    ASSERT_TRUE(requestAnswered());
    emit FindControl<QComboBox>(sheet_.get(), 1021)->activated(0);
    ASSERT_TRUE(requestAnswered());
    const QList<QTreeWidgetItem*> disks =
        FindControl<QTreeWidget>(sheet_.get(), 1115)->findItems("Disk0", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(disks.size(), 1);
    FindControl<QTreeWidget>(sheet_.get(), 1115)->setCurrentItem(disks.front());
    Click(kNextButtonId);
    ASSERT_EQ(Index(), PageTargetDevice);
    ASSERT_TRUE(ChooseTarget(target.Device()));
    Click(kNextButtonId);
    ::unsetenv("RESURGO_STREAM_PORT");
    ASSERT_TRUE(ServeUntil([&] { return Index() == PageFinish; })) << server.Log();

    EXPECT_EQ(FinishText(), kSucceeded);
    EXPECT_TRUE(target.Holds(source_->Image())) << "the streamed disk differs from the source";
    EXPECT_EQ(messages_.OffUiThread(), 0);
}

TEST_F(StreamingRunTest, AStreamThatBreaksEndsInOneBoxWithTheSessionsReason) {
    for (const std::vector<std::string>& fault :
         {std::vector<std::string>{"--reset-after", "5", "--reject-reconnects", "1000000"},
          std::vector<std::string>{"--corrupt-block", "3"}}) {
        SCOPED_TRACE(fault[0]);
        const ServerProcess server(source_->Root(), Config("6", 912), fault);
        const LoopDisk target(kDiskSize);
        RemoteDiskRecovery& session = Connect(server);
        ASSERT_TRUE(RunToFinish(target.Device()));
        ASSERT_EQ(messages_.Shown().size(), 1u) << server.Log();
        const ShownMessageBox box = messages_.Shown()[0];
        ASSERT_FALSE(session.FailureText.empty());
        EXPECT_EQ(box.Text, kWriteFailed + L"\n\n" + Utf8ToWide(session.FailureText));
        EXPECT_EQ(box.Icon, MessageIcon::Error);
        EXPECT_EQ(FinishText(), FailedText());
        EXPECT_FALSE(TheRecoveryContext().OperationSucceeded);
        EXPECT_EQ(messages_.OffUiThread(), 0);
    }
}

TEST_F(StreamingRunTest, ADiskWithNothingUsedShowsNoProgressAndSucceeds) {
    const TempDir dir;
    const ServerProcess server(WriteBlankDiskBackupSet(dir.Path(), 8 << 20), Config("6", 912));
    const LoopDisk target(8 << 20);
    Connect(server, 8 << 20);
    ASSERT_TRUE(RunToFinish(target.Device()));
    const RecoveryJob& job = *TheRecoveryContext().Job;
    EXPECT_EQ(job.TotalUnits, 0u);
    EXPECT_EQ(job.DoneUnits, 0u);
    EXPECT_EQ(FinishText(), kSucceeded);
    EXPECT_TRUE(messages_.Shown().empty());
}

// The streamed disk holds no Windows: the injection after the restore tells so and the restore succeeds.
TEST_F(StreamingRunTest, ADriverFolderInjectsOnceTheDiskIsWritten) {
    const ServerProcess server(source_->Root(), Config("6", 912));
    const LoopDisk target(kDiskSize);
    Connect(server).DriverFolder = L"/drivers";
    ASSERT_TRUE(RunToFinish(target.Device()));
    EXPECT_EQ(messages_.Texts(), std::vector<std::wstring>{L"No Windows installation was found on the target disk."});
    EXPECT_EQ(FinishText(), kSucceeded);
    EXPECT_TRUE(target.Holds(source_->Image()));
}

TEST_F(StreamingRunTest, ConfirmedCancelMidStreamEndsTheSessionsThreads) {
    // The server stops sending after a few blocks: the stream is certainly under way when Cancel comes.
    const ServerProcess server(source_->Root(), Config("6", 912), {"--stall-after", "4"});
    const LoopDisk target(kDiskSize);
    Connect(server);
    Start(target.Device());
    // The page's poll shows the share of the disk's used bytes written so far.
    ASSERT_TRUE(ServeUntil([&] { return ControlText(FindControl(sheet_.get(), 1031)).toInt() > 0; }));
    EXPECT_EQ(StatusText(), "Initializing the progress.Please wait.");
    EXPECT_LT(ControlText(FindControl(sheet_.get(), 1031)).toInt(), 100);
    CancelAndExpectAClean();
    EXPECT_NE(server.Log().find("R31"), std::string::npos) << server.Log();
}

TEST_F(StreamingRunTest, ConfirmedCancelWhileTheServerPreparesTheDiskEndsTheSessionsThreads) {
    const ServerProcess server(source_->Root(), Config("6", 912), {"--late-answer", "R27:20"});
    const LoopDisk target(kDiskSize);
    RemoteDiskRecovery& session = Connect(server);
    Start(target.Device());
    ASSERT_TRUE(ServeUntil([&] { return server.Log().find(" R27") != std::string::npos; }));
    CancelAndExpectAClean();
    EXPECT_EQ(session.BytesWritten.load(), 0);
}

TEST_F(StreamingRunTest, TheTargetPageRefusesADiskWithAMountedVolumeBeforeAskingTheServer) {
    const ServerProcess server(source_->Root(), Config("6", 912));
    const LoopDisk target(kDiskSize);
    ASSERT_EQ(RunProgram({"dd", "if=" + source_->Image().string(), "of=" + target.Device(), "bs=4M", "conv=fsync",
                          "status=none"}),
              0);
    // The partition reached as the device layer reaches it: a loop device over its range, mounted.
    const LoopAttachment partition(target.Device(), {"-o", std::to_string(SourceDisk::kPartitionOffset), "--sizelimit",
                                                     std::to_string(SourceDisk::kPartitionLength)});
    const TempDir mountPoint;
    ASSERT_EQ(RunProgram({"mount", "-o", "ro", partition.Device(), mountPoint.Path().string()}), 0);
    Connect(server);
    RecoveryContext& context = TheRecoveryContext();
    context.Job = std::make_shared<RecoveryJob>();
    context.Job->WholeDisk = true;
    sheet_->SetActivePage(PageTargetDevice);
    ASSERT_TRUE(ChooseTarget(target.Device()));
    messages_.Clear();
    Click(kNextButtonId);
    RunProgram({"umount", mountPoint.Path().string()});

    EXPECT_EQ(Index(), PageTargetDevice);
    ASSERT_EQ(messages_.Shown().size(), 1u);
    EXPECT_EQ(messages_.Shown()[0].Text, L"A volume of the selected disk is mounted at " +
                                             Utf8ToWide(mountPoint.Path().string()) +
                                             L". Unmount it before restoring to this disk.");
    EXPECT_EQ(server.Log().find("R27"), std::string::npos) << server.Log();
    EXPECT_TRUE(target.Holds(source_->Image()));
}

}  // namespace
