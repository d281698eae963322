// A direct-streaming restore through every page of the wizard, against resurgo-backup-server on 127.0.0.1: the
// operator types the server's address and authorization code, connects, picks restore point 0 and Disk0, then the
// target loop disk, and watches the disk stream in until the finish page. A server of the newer generation sends
// LZ4-compressed, AES-encrypted blocks (type 6), one of the older generation LZ4-compressed blocks (type 4).
#include <QComboBox>
#include <QProgressBar>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "WizardWalk.h"
#include "app/RecoveryContext.h"
#include "integration/streaming/StreamingFixture.h"
#include "streaming/RemoteDiskRecovery.h"
#include "transport/LarkspurThread.h"

namespace {

using namespace walk;

constexpr const char* kCode = "WALK-7Q4M-K2PX";
constexpr const char* kStreamPassword = "s7ream-Pa55w0rd-of-the-walk";
const QString kConnected = "Connection successful. Please select a restore point (timestamp) to proceed.";
const QString kDiskListed = "Please select the disk to restore from the dropdown menu";
const QString kStreamSucceeded = "Operation completed succesfully. ";

// The streamed disk: 128 MiB with a GPT whose ext4 partition holds, beside a small file, 64 MiB that do not
// compress, so that the stream is far longer than what the sockets between server and console buffer (a server
// stopped after the first block leaves the restore part-way). Two versions, made by the image writer into one
// AES-256, LZ4 chain: the server's restore point 0.
struct StreamedSource {
    static constexpr std::uint64_t kSize = 128 * MiB;
    std::string Raw;   // the newer version: what the restore must give back
    std::string Root;  // the server's folder of restore points
};

StreamedSource BuildStreamedSource(const TempDir& dir) {
    const std::string v0 = dir / "v0.raw";
    const std::string v1 = dir / "v1.raw";
    MakeDiskFile(v0, StreamedSource::kSize, "label: gpt\nstart=2048, size=258048, type=L\n");
    {
        LoopDisk disk(v0);
        std::optional<LoopMapping> partition = MapPartition(disk.Node(), 1);
        EXPECT_TRUE(partition.has_value());
        if (partition) {
            EXPECT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", partition->Node()}), 0);
        }
    }
    ChangeFiles(v0, dir / "m", [](const std::string& folder) {
        WriteFile(folder + "/readme.txt", "first version\n");
        std::mt19937_64 random(11);
        std::string noise(64 * MiB, '\0');
        for (std::size_t at = 0; at < noise.size(); at += sizeof(std::uint64_t)) {
            const std::uint64_t word = random();
            std::memcpy(noise.data() + at, &word, sizeof word);
        }
        WriteFile(folder + "/noise.bin", noise);
    });
    fs::copy_file(v0, v1);
    ChangeFiles(v1, dir / "m",
                [](const std::string& folder) { WriteFile(folder + "/readme.txt", "second version\n"); });
    const std::string point = dir / "sets/2026-12-01 03-00";
    fs::create_directories(point);
    WriteFile(dir / "password", std::string(kPassword) + "\n");
    EXPECT_FALSE(WriteChain({Tool("resurgo-image-writer"), "--out", point, "--compression", "lz4", "--cipher", "5",
                             "--password-file", dir / "password", v0, v1})
                     .empty());
    return {v1, dir / "sets"};
}

class StreamingWalkTest : public WizardWalkTest {
protected:
    void SetUp() override {
        WizardWalkTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        if (streamedDir_ == nullptr) {
            streamedDir_ = new TempDir("resurgo-walk-streamed");
            streamed_ = BuildStreamedSource(*streamedDir_);
        }
        ASSERT_FALSE(HasFailure()) << "the streamed disk could not be made";
        MakeBlankFile(*work_ / "target.raw", StreamedSource::kSize);
        target_ = std::make_unique<LoopDisk>(*work_ / "target.raw");
    }

    // The backup server, of the newer generation (build 912) or the older one (0), sending blocks of `blockType`;
    // the console finds it through RESURGO_STREAM_PORT.
    void StartServer(const std::string& blockType, int buildNumber) {
        server_ = std::make_unique<streaming_test::ServerProcess>(
            streamed_.Root, std::string("auth-code = ") + kCode + "\nbuild-number = " + std::to_string(buildNumber) +
                                "\nblock-type = " + blockType + "\nstream-password = " + kStreamPassword +
                                "\nimage-password = " + kPassword + "\n");
        ::setenv("RESURGO_STREAM_PORT", server_->Port().c_str(), 1);
    }

    void TearDown() override {
        ::unsetenv("RESURGO_STREAM_PORT");
        WizardWalkTest::TearDown();
        // The session waits for its restore thread; the closed channel's receive thread ends on its own.
        TheRecoveryContext().Session.reset();
        for (int i = 0; i < 400 && RunningThreadCount() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        server_.reset();
        target_.reset();
    }

    // Main options → the direct-streaming page.
    void OpenStreamingPage() {
        ToMainOptions();
        ClickControl(1011);
        Click(kNextButtonId);
        ASSERT_EQ(Index(), PageDirectStreaming);
    }

    // Runs `action`, which asks the server something on the page's worker, and serves the wizard until the answer's
    // message box has been shown; returns its text.
    QString AskServer(const std::function<void()>& action) {
        const std::size_t before = boxes_.Texts().size();
        action();
        ServeEventsUntil([&] { return boxes_.Texts().size() > before; });
        return QString::fromStdWString(boxes_.Texts().back());
    }

    QString Connect(const QString& address, const QString& code) {
        Find<QLineEdit>(1022)->setText(address);
        Find<QLineEdit>(1058)->setText(code);
        return AskServer([&] { ClickControl(1121); });
    }

    // Picks a restore point in the drop-down list as the operator does: the list opened, the row chosen with Enter.
    QString ChooseRestorePoint(int index) {
        auto* points = Find<QComboBox>(1021);
        return AskServer([&] {
            points->showPopup();
            points->view()->setCurrentIndex(points->model()->index(index, 0));
            QTest::keyClick(points->view(), Qt::Key_Return);
        });
    }

    void ChooseDisk(const QString& name) {
        auto* tree = Find<QTreeWidget>(1115);
        ASSERT_NE(tree, nullptr);
        const QList<QTreeWidgetItem*> disks = tree->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(disks.size(), 1) << "the tree shows no item " << name.toStdString();
        ClickRow(tree, tree->indexFromItem(disks[0]));
        ASSERT_TRUE(sheet_->WizardButtons() & WizNext) << "a disk chosen in the tree offers Next";
    }

    // Main options → the direct-streaming page: address and code typed, Connect, restore point 0, Disk0 → Next →
    // the target disk → Next: the progress page runs the restore. With `pictures` the page is pictured on the way.
    void WalkToProgress(bool pictures) {
        OpenStreamingPage();
        if (pictures) {
            SaveScreenshot(sheet_.get(), "direct-streaming-empty");
        }
        ASSERT_EQ(Connect("127.0.0.1", kCode), kConnected);
        if (pictures) {
            SaveScreenshot(sheet_.get(), "direct-streaming-connected");
        }
        ASSERT_EQ(ChooseRestorePoint(0), kDiskListed);
        ChooseDisk("Disk0");
        if (pictures) {
            SaveScreenshot(sheet_.get(), "direct-streaming-disk");
        }
        Click(kNextButtonId);
        ASSERT_EQ(Index(), PageTargetDevice);
        ChooseTarget(target_->Node());
        Click(kNextButtonId);
    }

    // The finish page says so, no box but the page's two answers appeared, and the target holds the source's bytes.
    void ExpectRestored() {
        ASSERT_EQ(Index(), PageFinish);
        EXPECT_EQ(FinishText(), kStreamSucceeded);
        EXPECT_EQ(boxes_.Texts(), (std::vector<std::wstring>{kConnected.toStdWString(), kDiskListed.toStdWString()}));
        EXPECT_EQ(RunProgram({"cmp", target_->Node(), streamed_.Raw}), 0)
            << "the restored disk differs from the source";
    }

    // Serves the wizard until the first bytes of the stream are on the target, then stops the server there. (Not
    // later: the console receives faster than it writes, so by then the server may be far ahead of the target.)
    void PauseServerMidStream() {
        const RemoteDiskRecovery& session = *TheRecoveryContext().Session;
        while (session.BytesWritten.load() == 0 && !session.Finished.load()) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        server_->Pause();
    }

    static void TearDownTestSuite() {
        delete streamedDir_;
        streamedDir_ = nullptr;
        WizardWalkTest::TearDownTestSuite();
    }

    static inline TempDir* streamedDir_ = nullptr;
    static inline StreamedSource streamed_;
    std::unique_ptr<streaming_test::ServerProcess> server_;
    std::unique_ptr<LoopDisk> target_;
};

TEST_F(StreamingWalkTest, StreamsTheDiskOntoTheTargetThroughEveryPage) {
    StartServer("6", 912);
    WalkToProgress(true);
    ASSERT_EQ(Index(), PageProgress);

    // The progress page pictured while the stream stands still part-way; then the stream goes on to its end.
    PauseServerMidStream();
    auto* bar = Find<QProgressBar>(1020);
    ServeEventsUntil([&] { return bar->value() > 0 || Index() != PageProgress; });
    const bool pictured = Index() == PageProgress;
    if (pictured) {
        SaveScreenshot(sheet_.get(), "progress-streaming", false);
    }
    server_->Resume();
    EXPECT_TRUE(pictured) << "the stream ended before the progress page showed it";
    WaitForFinish();

    ExpectRestored();
    const std::string log = ReadFile(programDir_ / "BMRestore.LOG");
    EXPECT_NE(log.find("Server Connected Successfully"), std::string::npos) << log;
    EXPECT_EQ(log.find(kCode), std::string::npos) << "the restore log holds the authorization code";
    EXPECT_EQ(log.find(kStreamPassword), std::string::npos) << "the restore log holds the stream password";
}

TEST_F(StreamingWalkTest, AnOlderServerStreamsCompressedBlocks) {
    StartServer("4", 0);
    WalkToProgress(false);
    ASSERT_EQ(Index(), PageProgress);
    WaitForFinish();
    ExpectRestored();
}

}  // namespace
