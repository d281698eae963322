/*
 * Integration tests of InjectDriversIntoDisk on a private copy of the four-partition Windows disk.
 * The servicing tool is the fixture fake-servicing-tool, whose calls are read back from tool.log
 * and whose exit codes some tests set through environment variables. Each test makes a drivers
 * folder whose name holds spaces, runs the injection and then checks the message boxes shown, the
 * driver store read through a fresh mount, the tool log, and what was appended to the progress and
 * injection trace files. TearDown checks that no volume or loop mapping of the disk is left
 * behind. The last test uses a disk without Windows.
 */
#include "sysprep/DriverInjection.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "integration/sysprep/WindowsDiskFixture.h"
#include "platform/ScriptedMessageBoxes.h"
#include "platform/Utf8.h"
#include "support/TextLines.h"
#include "sysprep/WindowsVolumeMount.h"

namespace {

using namespace windowsdisk;

// What the servicing tool is and how it behaves, per test; restored afterwards.
class ToolEnvironment {
public:
    // The third argument 1 overwrites any earlier value, so every run in the test uses the fixture
    // tool and writes to this test's log.
    ToolEnvironment(const std::string& tool, const std::string& log) {
        ::setenv("RESURGO_SERVICING_TOOL", tool.c_str(), 1);
        ::setenv("FAKE_SERVICING_LOG", log.c_str(), 1);
    }
    // All four names are unset, including the exit-code variables that tests set with setenv
    // directly, so a failing exit code cannot carry over into the next test.
    ~ToolEnvironment() {
        for (const char* name :
             {"RESURGO_SERVICING_TOOL", "FAKE_SERVICING_LOG", "FAKE_SERVICING_ADD_EXIT", "FAKE_SERVICING_LIST_EXIT"}) {
            ::unsetenv(name);
        }
    }
};

// Counts lines equal to `wanted`, not lines that contain it.
std::size_t Count(const std::vector<std::string>& lines, const std::string& wanted) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), wanted));
}

// The text appended to a trace file while the guard lived.
class TraceTail {
public:
    // start_ is the file's length when the guard is made, and Text drops that many bytes from the
    // front of the current content. The file must therefore only grow while the guard lives,
    // because substr throws if start_ exceeds the new length. The paths are relative to the
    // working directory.
    explicit TraceTail(std::string file) : file_(std::move(file)) { start_ = ReadFile(file_).size(); }
    std::string Text() const { return ReadFile(file_).substr(start_); }

private:
    std::string file_;
    std::size_t start_ = 0;
};

class DriverInjectionTest : public WindowsDiskTest {
protected:
    // An ASSERT inside the base SetUp only returns from that call, so HasFatalFailure stops this
    // SetUp when the shared disk could not be built.
    void SetUp() override {
        WindowsDiskTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // Each test changes its own sparse copy under dir_, never the shared built disk.
        disk_.emplace(FreshCopy(dir_));
        // The number in the device list is what InjectDriversIntoDisk takes.
        const std::optional<StorageDisk> layout = DiskAt(disk_->Node());
        ASSERT_TRUE(layout.has_value());
        number_ = layout->Number;
        drivers_ = dir_ / "drivers with spaces";
        // acmestor.inf sits in a subfolder, so only a recursive add reaches it. readme.txt is not
        // an .inf.
        fs::create_directories(drivers_ + "/storage");
        WriteFile(drivers_ + "/b.inf", "[Version]\r\n");
        WriteFile(drivers_ + "/storage/acmestor.inf", "Provider=Acme Storage Corporation\r\n[Version]\r\n");
        WriteFile(drivers_ + "/readme.txt", "not a driver\n");
    }
    // Only checked when SetUp got as far as making the disk.
    void TearDown() override {
        if (disk_) {
            EXPECT_TRUE(MountsOn(disk_->Node()).empty()) << "a volume of the disk was left mounted";
            EXPECT_TRUE(MappingsOver(disk_->Node()).empty()) << "a mapping of the disk was left";
        }
    }

    bool Inject() { return InjectDriversIntoDisk(number_, Utf8ToWide(drivers_), nullptr); }
    std::vector<std::string> ToolLog() const { return Lines(ReadFile(dir_ / "tool.log")); }
    // The driver store of partition `number`, read through a mount of its own.
    std::vector<std::string> Store(int number) {
        std::string error;
        std::optional<WindowsVolumeMount> mount = WindowsVolumeMount::Open(PartitionPath(disk_->Node(), number), error);
        EXPECT_TRUE(mount.has_value()) << error;
        std::vector<std::string> names;
        if (mount) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(mount->Root() + "/Windows/INF", ec)) {
                names.push_back(entry.path().filename().string());
            }
            std::sort(names.begin(), names.end());
            EXPECT_TRUE(mount->Close(error)) << error;
        }
        return names;
    }

    TempDir dir_;
    std::optional<LoopDisk> disk_;
    int number_ = -1;
    std::string drivers_;
    // Declared after dir_, whose path its initializer uses. Members are destroyed in reverse
    // order, so the boxes and the tool environment go first and the disk is detached before dir_
    // is removed.
    ToolEnvironment tool_{FixturePath("fake-servicing-tool"), dir_ / "tool.log"};
    ScopedMessageBoxes boxes_;
};

// Columns are 17, 17, 17, 12 and 12 characters wide, 75 in all, to match the dash rule. A value
// that does not fit is cut and ends in "...", leaving two spaces: "10.0.19..." takes 10 of its 12
// columns.
const std::wstring kExpectedSummary =
    L"\t\t Driver Injection Summary \n\n"
    L"Name             Inf File         Provider         Date        Version     \n" +
    std::wstring(75, L'-') + L"\n" +
    L"oem1.inf         b.inf            Microsoft        6/21/2006   10.0.19...  \n"
    L"oem2.inf         acmestor.inf     Acme Storage...  6/21/2006   10.0.19...  \n";

TEST_F(DriverInjectionTest, EveryWindowsVolumeOfTheDiskGetsTheDriversAndASummaryInDeviceOrder) {
    // Made before Inject, so only this run's lines are read.
    const TraceTail progress("Progressfile.txt");
    const TraceTail injection("Injectionlogfile.txt");
    ASSERT_TRUE(Inject());

    // Two summaries, of the drivers that are new: oem0.inf was there before.
    EXPECT_EQ(boxes_.Texts(), (std::vector<std::wstring>{kExpectedSummary, kExpectedSummary}));
    // oem0.inf was there before, and the two .inf files of the folder became oem1 and oem2.
    EXPECT_EQ(Store(1), (std::vector<std::string>{"oem0.inf", "oem1.inf", "oem2.inf"}));
    EXPECT_EQ(Store(3), (std::vector<std::string>{"oem0.inf", "oem1.inf", "oem2.inf"}));

    const std::vector<std::string> log = ToolLog();
    EXPECT_EQ(Count(log, "/Add-Driver"), 2u);
    // Four listings are two per Windows volume: one before its add and one after.
    EXPECT_EQ(Count(log, "/Get-Drivers"), 4u);
    EXPECT_EQ(Count(log, "/Driver:" + drivers_), 2u) << "the folder with spaces is one argument";

    const std::string volume1 = PartitionPath(disk_->Node(), 1);
    const std::string volume2 = PartitionPath(disk_->Node(), 2);
    const std::string volume3 = PartitionPath(disk_->Node(), 3);
    const std::string disk = "Disk Number :" + std::to_string(number_);
    const std::vector<std::string> trace = Lines(progress.Text());
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0], disk);
    // rfind with position 0 tests whether the line starts with the text.
    EXPECT_EQ(trace[1].rfind("Total Volumes:", 0), 0u);
    // After the two header lines come four disk lines, then one "Gonna Inject" line per partition
    // in order 1 to 4. Only partitions 1 and 3 continue with the OS line and the counts, 1 before
    // and 3 after, that is 1 + 2.
    const std::vector<std::string> perVolume(trace.begin() + 2, trace.end());
    EXPECT_EQ(perVolume,
              (std::vector<std::string>{
                  disk, disk, disk, disk, "Gonna Inject Driver For Volume :" + volume1 + ":Driver:" + drivers_,
                  "It Contains OS", "Driver Count Before Injection :1", "Driver driverAfter :3",
                  "Driver driverAfter :3", "Gonna Inject Driver For Volume :" + volume2 + ":Driver:" + drivers_,
                  "Gonna Inject Driver For Volume :" + volume3 + ":Driver:" + drivers_, "It Contains OS",
                  "Driver Count Before Injection :1", "Driver driverAfter :3", "Driver driverAfter :3",
                  "Gonna Inject Driver For Volume :" + PartitionPath(disk_->Node(), 4) + ":Driver:" + drivers_}));
    const std::string commands = injection.Text();
    // The injection log records the full command line, starting with the tool's path and its
    // /Image: argument.
    EXPECT_NE(commands.find("Command :" + FixturePath("fake-servicing-tool") + " /Image:"), std::string::npos);
    EXPECT_NE(commands.find("/Add-Driver /Driver:" + drivers_ + " /Recurse"), std::string::npos);
    EXPECT_NE(commands.find("Installing " + drivers_ + "/storage/acmestor.inf"), std::string::npos) << "its output";
}

TEST_F(DriverInjectionTest, FailingAddStopsAtTheFirstWindowsVolume) {
    ::setenv("FAKE_SERVICING_ADD_EXIT", "3", 1);
    const TraceTail injection("Injectionlogfile.txt");
    // Exit code 3 applies to every /Add-Driver call, so the first Windows volume fails.
    EXPECT_FALSE(Inject());
    EXPECT_EQ(boxes_.Texts(), std::vector<std::wstring>{L"Drivers inject Failed."});
    EXPECT_EQ(boxes_.Shown().front().Icon, MessageIcon::Error);
    EXPECT_EQ(Count(ToolLog(), "/Add-Driver"), 1u) << "the second Windows volume is left alone";
    EXPECT_NE(injection.Text().find("exit code 3"), std::string::npos);
}

// Without a listing before, the whole store would look new: nothing is added.
TEST_F(DriverInjectionTest, ListingThatFailsOrToolThatIsMissingAddsNothing) {
    // The second pass keeps the failing-listing variable from the first pass, and the tool is
    // missing on top of it. boxes_.Clear is needed because Texts accumulates over the whole test.
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing tool" : "failing listing");
        boxes_.Clear();
        if (missing) {
            ::setenv("RESURGO_SERVICING_TOOL", (dir_ / "no-such-tool").c_str(), 1);
        } else {
            ::setenv("FAKE_SERVICING_LIST_EXIT", "5", 1);
        }
        EXPECT_FALSE(Inject());
        ASSERT_EQ(boxes_.Texts().size(), 1u);
        EXPECT_EQ(boxes_.Texts().front().rfind(L"Drivers inject Failed.", 0), 0u);
        EXPECT_EQ(Count(ToolLog(), "/Add-Driver"), 0u);
        // Partition 1 still holds only its original entry.
        EXPECT_EQ(Store(1), std::vector<std::string>{"oem0.inf"});
    }
}

TEST_F(DriverInjectionTest, NoDiskNumberDoesNothing) {
    const TraceTail progress("Progressfile.txt");
    // A disk number of -1 shows no box and never starts the tool, yet the progress trace still
    // gets its header lines and then a failure line.
    EXPECT_FALSE(InjectDriversIntoDisk(-1, Utf8ToWide(drivers_), nullptr));
    EXPECT_TRUE(boxes_.Texts().empty());
    EXPECT_TRUE(ToolLog().empty());
    const std::string trace = progress.Text();
    EXPECT_EQ(trace.rfind("Disk Number :-1\nTotal Volumes:", 0), 0u) << trace;
    EXPECT_NE(trace.find("\nFailed to get diskNumber: -1"), std::string::npos) << trace;
}

TEST_F(DriverInjectionTest, HibernatedWindowsVolumeIsRefusedAndLeftAsItWas) {
    {
        // The block scope releases the mapping after the unmount and before Inject runs on the
        // disk.
        std::optional<LoopMapping> partition = MapPartition(disk_->Node(), 1);
        ASSERT_TRUE(partition.has_value());
        ASSERT_TRUE(MountNtfs(partition->Node(), dir_ / "win"));
        // The file is 4 + 8188 = 8192 bytes and starts with "HIBR".
        WriteFile(dir_ / "win/hiberfil.sys", "HIBR" + std::string(8188, '\0'));
        ASSERT_EQ(::umount2((dir_ / "win").c_str(), 0), 0);
    }
    EXPECT_FALSE(Inject());
    ASSERT_EQ(boxes_.Texts().size(), 1u);
    // The box begins with the failure line and a blank line, followed by a reason that mentions
    // hibernation.
    EXPECT_EQ(boxes_.Texts().front().rfind(L"Drivers inject Failed.\n\n", 0), 0u);
    EXPECT_NE(boxes_.Texts().front().find(L"hibernat"), std::wstring::npos) << WideToUtf8(boxes_.Texts().front());
    EXPECT_TRUE(ToolLog().empty());
}

// The command line gives the same outcome, its boxes on standard error and its exit status.
TEST_F(DriverInjectionTest, CommandLineInjectsAndFailsLikeTheWizard) {
    // Runs resurgo-cli inject-drivers with the given arguments and returns its exit status, with
    // its text in `output`.
    const auto cli = [&](const std::vector<std::string>& arguments, std::string& output) {
        std::vector<std::string> argv{Tool("resurgo-cli"), "inject-drivers"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunProgram(argv, &output, "", true);
    };
    std::string output;
    ASSERT_EQ(cli({"--disk", disk_->Node(), "--drivers", drivers_}, output), 0) << output;
    EXPECT_NE(output.find("oem2.inf         acmestor.inf     Acme Storage...  "), std::string::npos) << output;
    EXPECT_EQ(Count(ToolLog(), "/Driver:" + drivers_), 2u);

    ::setenv("FAKE_SERVICING_ADD_EXIT", "3", 1);
    EXPECT_EQ(cli({"--disk", disk_->Node(), "--drivers", drivers_}, output), 1);
    EXPECT_NE(output.find("Drivers inject Failed."), std::string::npos) << output;

    // A missing disk and a missing drivers folder each give exit status 1. Leaving out --drivers
    // gives 2.
    EXPECT_EQ(cli({"--disk", dir_ / "no-disk", "--drivers", drivers_}, output), 1);
    EXPECT_EQ(cli({"--disk", disk_->Node(), "--drivers", dir_ / "no-folder"}, output), 1);
    EXPECT_EQ(cli({"--disk", disk_->Node()}, output), 2);
    // Three adds: two from the first successful run and one from the failing run.
    EXPECT_EQ(Count(ToolLog(), "/Add-Driver"), 3u) << "nothing ran for the refused command lines";
}

TEST(DriverInjectionWithoutWindows, DiskWithoutWindowsSucceedsAndTellsTheOperator) {
    TempDir dir;
    // A 24 MiB image with one 16 MiB (32768-sector) basic-data partition starting at sector 2048.
    MakeDiskFile(dir / "data.raw", 24 * MiB, std::string("label: gpt\nstart=2048, size=32768, type=") + kBasicData);
    LoopDisk disk(dir / "data.raw");
    MakeNtfs(disk.Node(), 1, "DATA", dir / "populate", [](const std::string& root) { WriteFile(root + "/a", "a"); });
    ToolEnvironment tool(FixturePath("fake-servicing-tool"), dir / "tool.log");
    ScopedMessageBoxes boxes;
    // The drivers folder does not exist, yet the result is true: with no Windows volume found, the
    // tool is never started.
    EXPECT_TRUE(InjectDriversIntoDisk(DiskAt(disk.Node())->Number, L"/nonexistent", nullptr));
    EXPECT_EQ(boxes.Texts(), std::vector<std::wstring>{L"No Windows installation was found on the target disk."});
    EXPECT_FALSE(fs::exists(dir / "tool.log"));
    EXPECT_TRUE(MappingsOver(disk.Node()).empty());
}

}  // namespace
