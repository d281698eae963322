// The direct-streaming page against resurgo-backup-server on 127.0.0.1 (its port given to the console through
// RESURGO_STREAM_PORT), serving a backup set made by the image writer: what the operator is told for each way a
// Connect ends, the walk to the target device page, the restore log, and a server that never answers.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <functional>
#include <thread>

#include "WizardFixture.h"
#include "integration/streaming/StreamingFixture.h"
#include "streaming/RemoteDiskRecovery.h"
#include "support/TempDir.h"
#include "transport/LarkspurThread.h"
#include "wizard/RemoteDiskRecoveryPage.h"

namespace {

using namespace streaming_test;

// A server that never answers ends a request in seconds instead of the production 300.
const bool kShortWaits = (::setenv("RESURGO_TEST_STREAM_WAIT_SECONDS", "3", 1), true);

constexpr const char* kCode = "GATE-5d21";

std::string ServerConfig() {
    return std::string("auth-code = ") + kCode + "\n";
}

// A port on 127.0.0.1 where nobody listens: one the system just handed out and took back.
std::string ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return std::to_string(ntohs(address.sin_port));
}

class DirectStreamingPageTest : public WizardTest {
protected:
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }

    void TearDown() override {
        TheRecoveryContext().IsCloud = false;
        ::unsetenv("RESURGO_STREAM_PORT");
        WizardTest::TearDown();
        // The session goes with its channel, whose receive thread ends on its own; no test leaves one to the next.
        TheRecoveryContext().Session.reset();
        for (int i = 0; i < 400 && RunningThreadCount() > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The console's port for the server; `options` are the server's faults.
    void StartServer(const std::vector<std::string>& options = {}) {
        if (source_ == nullptr) {
            source_ = new SourceDisk;
        }
        StartServerOn(source_->Root(), options);
    }
    void StartServerOn(const std::filesystem::path& root, const std::vector<std::string>& options = {}) {
        server_ = std::make_unique<ServerProcess>(root, ServerConfig(), options);
        ::setenv("RESURGO_STREAM_PORT", server_->Port().c_str(), 1);
    }

    // The page, shown from the main options page. The program runs in one folder for the whole suite, so that
    // the restore log (configured by the first Connect of a program run) is found there.
    RemoteDiskRecoveryPage* ShowPage() {
        GoToMainOptions();
        Click(kNextButtonId);
        EXPECT_EQ(Index(), PageDirectStreaming);
        std::filesystem::current_path(LogDir().Path());
        return PageAt<RemoteDiskRecoveryPage>(PageDirectStreaming);
    }

    template <typename Control = QWidget>
    Control* Find(int id) const {
        return FindControl<Control>(sheet_.get(), id);
    }

    // Types the fields, presses Connect and serves events until the request has been answered.
    void Connect(const QString& host, const QString& code) {
        Find<QLineEdit>(1022)->setText(host);
        Find<QLineEdit>(1058)->setText(code);
        Find<QPushButton>(1121)->click();
        WaitForRequest();
    }
    void PickRestorePoint(int index) {
        emit Find<QComboBox>(1021)->activated(index);
        WaitForRequest();
    }
    void WaitForRequest() {
        auto* page = PageAt<RemoteDiskRecoveryPage>(PageDirectStreaming);
        ServeEventsUntil([page] { return !page->RequestRunning(); });
    }
    QTreeWidgetItem* TreeItem(const QString& text) const {
        const QList<QTreeWidgetItem*> found =
            Find<QTreeWidget>(1115)->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.front();
    }
    bool NextOffered() const { return Button(kNextButtonId)->isEnabled(); }

    // The program's folder while the page runs, the same for every test of this program.
    static const TempDir& LogDir() {
        static const TempDir dir;
        return dir;
    }

    static SourceDisk* source_;
    std::unique_ptr<ServerProcess> server_;
};

SourceDisk* DirectStreamingPageTest::source_ = nullptr;

// One way a Connect ends and what the operator is told.
struct ConnectCase {
    const char* Name;
    bool Cloud;
    bool ServerListens;
    std::vector<std::string> ServerFaults;
    QString Host;
    QString Code;
    std::wstring Text;
    MessageIcon Icon;
    bool Sent;    // whether the page connected at all
    bool Listed;  // the restore points are listed and the channel stays open
};

const std::wstring kUnreachable =
    L"Unable to connect to the backup server. Please ensure that the backup server is accessible from this machine.";
const std::wstring kInvalidCode = L"The entered Authorization Code is invalid. Please enter a valid code.";

const ConnectCase kConnectCases[] = {
    {"EmptyServerField",
     false,
     true,
     {},
     "",
     kCode,
     L"Please enter the Server IP/DNS Name",
     MessageIcon::Error,
     false,
     false},
    {"EmptyAgentField",
     true,
     true,
     {},
     "",
     kCode,
     L"Please enter the Agent IP/DNS Name",
     MessageIcon::Error,
     false,
     false},
    {"EmptyCode",
     false,
     true,
     {},
     "127.0.0.1",
     "",
     L"Please enter the Authorization Code",
     MessageIcon::Error,
     false,
     false},
    // Outside Latin-1 the code cannot be sent as the server compares it: refused before anything is sent.
    {"CodeOutsideLatin1",
     false,
     true,
     {},
     "127.0.0.1",
     QString::fromUtf8("GATE-\u20ac"),
     kInvalidCode,
     MessageIcon::None,
     false,
     false},
    {"NobodyListening", false, false, {}, "127.0.0.1", kCode, kUnreachable, MessageIcon::Error, true, false},
    {"NoAgentListening",
     true,
     false,
     {},
     "127.0.0.1",
     kCode,
     L"Unable to connect to the Agent. Please ensure that the Agent is accessible from this machine.",
     MessageIcon::Error,
     true,
     false},
    {"RefusedAsNotWindows",
     false,
     true,
     {"--refuse", "211010"},
     "127.0.0.1",
     kCode,
     L"The entered Server IP is not a Windows system. Please provide a valid Windows IP address.",
     MessageIcon::None,
     true,
     false},
    {"AgentRefusedAsNotWindows",
     true,
     true,
     {"--refuse", "211010"},
     "127.0.0.1",
     kCode,
     L"The entered Agent IP is not a Windows system. Please provide a valid Windows IP address.",
     MessageIcon::None,
     true,
     false},
    {"CodeRefused",
     false,
     true,
     {"--refuse", "211001"},
     "127.0.0.1",
     kCode,
     kInvalidCode,
     MessageIcon::None,
     true,
     false},
    {"WrongCode", false, true, {}, "127.0.0.1", "GATE-0000", kInvalidCode, MessageIcon::None, true, false},
    {"NoRestorePoints",
     false,
     true,
     {"--no-restore-points"},
     "127.0.0.1",
     kCode,
     L"Error while fetching the restore points (timestamps) from backup server",
     MessageIcon::None,
     true,
     false},
    {"RestorePointsListed",
     false,
     true,
     {},
     "localhost",
     kCode,
     L"Connection successful. Please select a restore point (timestamp) to proceed.",
     MessageIcon::None,
     true,
     true},
};

void PrintTo(const ConnectCase& c, std::ostream* out) {
    *out << c.Name;
}

class ConnectMessageTest : public DirectStreamingPageTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectMessageTest, TellsTheOperatorHowTheConnectEnded) {
    const ConnectCase& c = GetParam();
    TheRecoveryContext().IsCloud = c.Cloud;
    if (c.ServerListens) {
        StartServer(c.ServerFaults);
    } else {
        ::setenv("RESURGO_STREAM_PORT", ClosedPort().c_str(), 1);
    }
    ShowPage();
    Connect(c.Host, c.Code);

    const std::vector<ShownMessageBox> shown = boxes_.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, c.Text);
    EXPECT_EQ(shown[0].Caption, L"TolvikQuarn Bare Metal Recovery");
    EXPECT_EQ(shown[0].Icon, c.Icon);
    EXPECT_EQ(Find<QComboBox>(1021)->count() > 0, c.Listed);
    EXPECT_EQ(TheRecoveryContext().Session->Channel() != nullptr, c.Listed);
    if (server_) {
        EXPECT_EQ(server_->Log().find("connected") != std::string::npos, c.Sent) << server_->Log();
    }
    // The code is taken out of its field by a Connect that gets as far as reading it.
    if (!c.Host.isEmpty()) {
        EXPECT_TRUE(Find<QLineEdit>(1058)->text().isEmpty());
    }
    EXPECT_TRUE(Button(kBackButtonId)->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(1121)->isEnabled());
    EXPECT_FALSE(NextOffered());
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectMessageTest, ::testing::ValuesIn(kConnectCases),
                         [](const ::testing::TestParamInfo<ConnectCase>& info) { return info.param.Name; });

TEST_F(DirectStreamingPageTest, ConnectRestorePointAndDiskLeadToTheTargetPage) {
    StartServer();
    ShowPage();
    const std::filesystem::path logFile = LogDir().Path() / "BMRestore.LOG";
    const std::size_t loggedBefore = ReadFile(logFile).size();
    const RemoteDiskRecovery& session = *TheRecoveryContext().Session;
    EXPECT_EQ(FindControl<QLabel>(sheet_.get(), 1122)->text(), "1. Enter the TolvikQuarn Server details");
    EXPECT_EQ(Find<QPushButton>(1121)->text(), "Connect TolvikQuarn Server");
    EXPECT_EQ(Find<QLineEdit>(1058)->echoMode(), QLineEdit::Password);

    Connect("127.0.0.1", kCode);
    auto* points = Find<QComboBox>(1021);
    ASSERT_EQ(points->count(), 1);
    EXPECT_EQ(points->currentIndex(), 0);
    EXPECT_EQ(TreeItem("Disk0"), nullptr) << "selecting the first point fetches no disk list";
    PickRestorePoint(0);
    ASSERT_EQ(boxes_.Texts().back(), L"Please select the disk to restore from the dropdown menu");
    QTreeWidgetItem* disk = TreeItem("Disk0");
    ASSERT_NE(disk, nullptr);
    ASSERT_EQ(disk->childCount(), 1);
    EXPECT_TRUE(disk->isExpanded());
    EXPECT_EQ(disk->child(0)->text(1), "58.5MB");  // 61,440,000 bytes
    EXPECT_EQ(disk->text(1), "58.5MB");

    // A partition is recorded but refused on Next.
    Find<QTreeWidget>(1115)->setCurrentItem(disk->child(0));
    EXPECT_TRUE(NextOffered());
    EXPECT_FALSE(TheRecoveryContext().Job->WholeDisk);
    EXPECT_EQ(TheRecoveryContext().Job->PartitionOffset, SourceDisk::kPartitionOffset);
    EXPECT_EQ(TheRecoveryContext().Job->PartitionLength, SourceDisk::kPartitionLength);
    Click(kNextButtonId);
    EXPECT_EQ(boxes_.Texts().back(), L"Partition selection is not available,Please select a disk to proceed");
    EXPECT_EQ(Index(), PageDirectStreaming);

    Find<QTreeWidget>(1115)->setCurrentItem(disk);
    EXPECT_TRUE(NextOffered());
    EXPECT_TRUE(TheRecoveryContext().Job->WholeDisk);
    EXPECT_EQ(session.SelectedDisk.DiskIndex, 0);
    EXPECT_EQ(session.SelectedDisk.VolumeLength, 64 << 20);
    EXPECT_EQ(session.DiskInformation.DiskKey, 0);
    EXPECT_GT(session.DiskInformation.Capacity, 0.0);
    Click(kNextButtonId);
    EXPECT_EQ(Index(), PageTargetDevice);
    EXPECT_TRUE(TheRecoveryContext().Job->SourcePath.empty());

    // Back again: the disk list is shown again, and a new pick of the restore point withdraws the choice.
    Click(kBackButtonId);
    ASSERT_EQ(Index(), PageDirectStreaming);
    ASSERT_NE(TreeItem("Disk0"), nullptr);
    EXPECT_FALSE(NextOffered());
    Find<QTreeWidget>(1115)->setCurrentItem(TreeItem("Disk0"));
    ASSERT_TRUE(NextOffered());
    emit Find<QComboBox>(1021)->activated(0);
    EXPECT_EQ(Find<QTreeWidget>(1115)->topLevelItemCount(), 0);
    EXPECT_EQ(session.SelectedDisk.VolumeLength, 0);
    EXPECT_FALSE(NextOffered());
    WaitForRequest();
    EXPECT_FALSE(NextOffered());

    // A new Connect empties the page; so does a closed channel (after a restore) when the page is shown again.
    Find<QTreeWidget>(1115)->setCurrentItem(TreeItem("Disk0"));
    Connect("127.0.0.1", kCode);
    EXPECT_EQ(Find<QTreeWidget>(1115)->topLevelItemCount(), 0);
    EXPECT_FALSE(NextOffered());
    PickRestorePoint(0);
    Find<QTreeWidget>(1115)->setCurrentItem(TreeItem("Disk0"));
    Click(kNextButtonId);
    ASSERT_EQ(Index(), PageTargetDevice);
    TheRecoveryContext().Session->CloseChannel();
    Click(kBackButtonId);
    EXPECT_EQ(Find<QComboBox>(1021)->count(), 0);
    EXPECT_EQ(Find<QTreeWidget>(1115)->topLevelItemCount(), 0);

    // Both Connects logged once each to the one restore log of the program run, without the code.
    const std::string log = ReadFile(logFile).substr(loggedBefore);
    int connects = 0;
    for (std::size_t at = log.find("Server Connected Successfully"); at != std::string::npos;
         at = log.find("Server Connected Successfully", at + 1)) {
        ++connects;
    }
    EXPECT_EQ(connects, 2) << log;
    EXPECT_NE(log.find("Server port number: " + server_->Port()), std::string::npos) << log;
    EXPECT_EQ(log.find(kCode), std::string::npos) << log;
}

TEST_F(DirectStreamingPageTest, DisksAreGroupedByRunsOfRecordsAndOnlyDisksOfTheListingLeadOn) {
    // Partition records of disks 0, 1, 0; only disk 0 is described as a disk.
    TempDir root;
    WriteFile(root.Path() / "2026-12-02 03-00" / "BACKUPSET.sbc",
              "<Larkspur><Config Encryption=\"0\"/><BmrBackupSet FullDirName=\"SET\"><PhysicalServer>"
              "<Disk DiskIndex=\"0\" VolumeLength=\"4294967296\" UsedStorageSpace=\"1073741824\">"
              "<Partition PartitionName=\"System\" StartingOffset=\"1048576\" VolumeLength=\"1073741824\" "
              "AssociatedDisk=\"0\"/>"
              "<Partition PartitionName=\"Data\" StartingOffset=\"0\" VolumeLength=\"536870912\" "
              "AssociatedDisk=\"1\"/>"
              "<Partition PartitionName=\"Windows\" StartingOffset=\"1074790400\" VolumeLength=\"1536\" "
              "AssociatedDisk=\"0\"/>"
              "</Disk></PhysicalServer></BmrBackupSet></Larkspur>");
    StartServerOn(root.Path());
    ShowPage();
    Connect("127.0.0.1", kCode);
    PickRestorePoint(0);

    auto* tree = Find<QTreeWidget>(1115);
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    const struct {
        const char* Disk;
        const char* Capacity;
        const char* Partition;
    } expected[] = {{"Disk0", "1.0GB", "System"}, {"Disk1", "512.0MB", "Data"}, {"Disk0", "1.5KB", "Windows"}};
    for (int i = 0; i < 3; ++i) {
        const QTreeWidgetItem* disk = tree->topLevelItem(i);
        EXPECT_EQ(disk->text(0), expected[i].Disk);
        EXPECT_EQ(disk->text(1), expected[i].Capacity);
        ASSERT_EQ(disk->childCount(), 1);
        EXPECT_EQ(disk->child(0)->text(0), expected[i].Partition);
    }

    tree->setCurrentItem(tree->topLevelItem(1));
    EXPECT_FALSE(NextOffered());
    tree->setCurrentItem(tree->topLevelItem(2)->child(0));
    EXPECT_TRUE(NextOffered());
    EXPECT_EQ(TheRecoveryContext().Job->PartitionOffset, 1074790400u);
    tree->setCurrentItem(tree->topLevelItem(2));
    EXPECT_TRUE(NextOffered());
    const RemoteDiskRecovery& session = *TheRecoveryContext().Session;
    EXPECT_EQ(session.SelectedDisk.DiskIndex, 0);
    EXPECT_EQ(session.SelectedDisk.VolumeLength, 4294967296);
    EXPECT_EQ(session.DiskInformation.Capacity, 1073741824.0);
}

TEST_F(DirectStreamingPageTest, WithoutThePortSettingTheServerOrTheCloudPortIsUsed) {
    ShowPage();
    // Servers here listen on 127.0.0.1 only: on 127.0.0.2 the Connect fails at once, after the port is logged.
    Connect("127.0.0.2", kCode);
    TheRecoveryContext().IsCloud = true;
    Connect("127.0.0.2", kCode);
    EXPECT_EQ(boxes_.Texts().size(), 2u);
    const std::string log = ReadFile(LogDir().Path() / "BMRestore.LOG");
    EXPECT_NE(log.find("Server port number: 32004"), std::string::npos) << log;
    EXPECT_NE(log.find("Server port number: 34010"), std::string::npos) << log;
}

TEST_F(DirectStreamingPageTest, TheWizardKeepsAnsweringWhileTheServerDoesNot) {
    StartServer({"--silent"});
    ShowPage();
    Find<QLineEdit>(1022)->setText("127.0.0.1");
    Find<QLineEdit>(1058)->setText(kCode);
    int ticks = 0;
    int ticksWithConnectOn = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (boxes_.Shown().empty() && Find<QPushButton>(1121)->isEnabled()) {
            ++ticksWithConnectOn;
        }
    });
    timer.start(50);
    Find<QPushButton>(1121)->click();
    EXPECT_FALSE(Find<QPushButton>(1121)->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>(1022)->isEnabled());
    EXPECT_FALSE(Button(kBackButtonId)->isEnabled());
    EXPECT_FALSE(NextOffered());
    EXPECT_TRUE(Button(kCancelButtonId)->isEnabled());
    WaitForRequest();
    timer.stop();

    // The request waited the whole limit (3 s) while the UI thread kept serving its timer.
    EXPECT_GT(ticks, 20);
    EXPECT_EQ(ticksWithConnectOn, 0);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::wstring>{L"Unable to connect to the backup server. Please ensure "
                                                        L"that the backup server is accessible from this machine."});
    EXPECT_TRUE(Find<QPushButton>(1121)->isEnabled());
    EXPECT_TRUE(Button(kBackButtonId)->isEnabled());
}

TEST_F(DirectStreamingPageTest, ClosingTheWizardDuringARequestLetsTheRequestEndAlone) {
    StartServer({"--silent"});
    ShowPage();
    Find<QLineEdit>(1022)->setText("127.0.0.1");
    Find<QLineEdit>(1058)->setText(kCode);
    Find<QPushButton>(1121)->click();
    ASSERT_TRUE(PageAt<RemoteDiskRecoveryPage>(PageDirectStreaming)->RequestRunning());
    boxes_.Answer(MessageAnswer::Yes);
    Click(kCancelButtonId);
    EXPECT_FALSE(sheet_->isVisible());
    sheet_.reset();

    // The request ends after the wait limit and closes its channel, whose receive thread then ends; its answer
    // reaches no page and shows nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto serveUntil = [&](const std::function<bool()>& done) {
        ServeEventsUntil([&] { return done() || std::chrono::steady_clock::now() > deadline; });
    };
    serveUntil([] { return RunningThreadCount() > 0; });
    serveUntil([] { return RunningThreadCount() == 0; });
    serveUntil([start = std::chrono::steady_clock::now()] {
        return std::chrono::steady_clock::now() > start + std::chrono::milliseconds(200);
    });
    EXPECT_EQ(boxes_.Texts(), std::vector<std::wstring>{L"Do you want to cancel and restart this machine?"});
    EXPECT_EQ(TheRecoveryContext().Session->Channel(), nullptr);
}

}  // namespace
