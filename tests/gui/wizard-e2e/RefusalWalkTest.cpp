// What the wizard refuses on the way to an operation: each refusal says why in one message, keeps the operator
// on the page, and leaves the target as it was.
#include <sys/mount.h>

#include "WizardWalk.h"
#include "app/TextFormats.h"

namespace {

using namespace walk;

// A tmpfs of 1 MiB on a folder of its own, unmounted by the guard.
class SmallTmpfs {
public:
    // Mounts a 1 MiB tmpfs on the folder. A failed mount is reported with strerror, and it leaves
    // mounted_ false so the destructor does not try to unmount.
    explicit SmallTmpfs(const std::string& folder) : folder_(folder) {
        fs::create_directories(folder);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
        EXPECT_TRUE(mounted_) << "tmpfs on " << folder << ": " << std::strerror(errno);
    }
    ~SmallTmpfs() {
        // MNT_DETACH detaches the mount at once even if something still holds it open.
        if (mounted_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same folder a second time.
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

private:
    std::string folder_;
    bool mounted_ = false;
};

TEST_F(WizardWalkTest, EachRefusalGivesItsMessageAndChangesNothing) {
    // A 32 MiB disk is smaller than the source image, which the too-small refusal needs.
    MakeBlankFile(*work_ / "small.raw", 32 * MiB);
    MakeBlankFile(*work_ / "target.raw", RecoverySource::kSize);
    // The first MiB is filled with 'T', so any write to the target would change its snapshot.
    FillRange(*work_ / "target.raw", 0, 1 * MiB, 'T');
    LoopDisk small(*work_ / "small.raw");
    LoopDisk target(*work_ / "target.raw");
    const std::string unlisted = *work_ / "unlisted";
    fs::create_directories(unlisted);
    // Only the two VHD files are copied, so the folder holds the chain with no other file from the
    // source folder beside it.
    for (const char* name : {"Disk0.vhd", "Disk0_1.vhd"}) {
        fs::copy_file(fs::path(source_.Newest).parent_path() / name, unlisted + "/" + name);
    }
    const std::string occupied = *work_ / "occupied";
    fs::create_directories(occupied);
    // An existing Merged_Disk0.vhd, the name that a conversion with format 1 writes.
    WriteFile(occupied + "/Merged_Disk0.vhd", "an earlier conversion\n");
    // A 1 MiB filesystem cannot hold the source, which the full-folder case needs.
    SmallTmpfs full(*work_ / "full");

    struct Case {
        const char* Name;
        std::function<void()> Walk;
        std::string Watched;  // the target that must stay as it was
        int Page;             // where the wizard stays
        std::wstring Message;
    };
    const Case cases[] = {
        {"too small target", [&] { WalkRestore(true, small.Node()); }, *work_ / "small.raw", PageTargetDevice,
         L"The available disk space on the target drive is less than the size of the image to restore."},
        {"wrong password", [&] { WalkRestore(true, target.Node(), "not the key"); }, *work_ / "target.raw",
         PageTargetDevice, L"Invalid password. Re-enter the correct password to continue the operation. "},
        {"missing listing",
         [&] {
             OpenVhdPage();
             // Browsing to the chain's second file in that folder must leave the tree empty and
             // offer Back alone.
             BrowseFile(1098, unlisted + "/Disk0_1.vhd");
             EXPECT_EQ(Find<QTreeWidget>(1115)->topLevelItemCount(), 0);
             EXPECT_EQ(sheet_->WizardButtons(), WizBack);
         },
         unlisted, PageVhdRecovery,
         L"No BMR Config file is found. Choose the correct directory where files are restored from the server."},
        {"existing output file",
         [&] {
             // Format 1 would write Merged_Disk0.vhd, which the folder already holds.
             OpenP2vPage(occupied, 1);
             Click(kNextButtonId);
         },
         occupied, PageP2v,
         L"Selection destination already contains a file named Merged_Disk0.vhd. Change the destination location or "
         L"delete the existing file to continue."},
        {"full output folder",
         [&] {
             // Format 2 into the 1 MiB tmpfs; the expected message names the source size as
             // formatted by FormatByteSize.
             OpenP2vPage(*work_ / "full", 2);
             NextWithPassword(kPassword);
         },
         *work_ / "full", PageP2v,
         L"Selected target location space is less than the source image. Choose a target location with free space "
         L"of " +
             FormatByteSize(RecoverySource::kSize) + L"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The snapshot is taken and the boxes cleared before each walk, so each case sees only its
        // own messages and changes.
        const std::string before = Snapshot(c.Watched);
        boxes_.Clear();
        c.Walk();
        EXPECT_EQ(Index(), c.Page);
        // Exactly one message, and it must match this case's text.
        EXPECT_EQ(boxes_.Texts(), std::vector<std::wstring>{c.Message});
        EXPECT_TRUE(Snapshot(c.Watched) == before) << "the target was changed";
    }
}

}  // namespace
