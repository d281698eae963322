// What the mapping back-ends run: the kernel cifs back-end's programs (this kernel has no cifs, so they are checked
// as a table), the FUSE client's arguments and log, and the private folder that holds secrets.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sysprep/CifsDriveBackend.h"
#include "sysprep/DriveMapping.h"
#include "sysprep/PrivateRuntimeFolder.h"
#include "sysprep/RcloneDriveBackend.h"

namespace {

using Argv = std::vector<std::string>;

TEST(CifsDriveBackend, WhatItRuns) {
    // The space in the path stays inside the single mount-source argument rather than splitting
    // it.
    const NetworkShare share{"srv.corp", "VHD$", "Sets/2026 March"};
    EXPECT_EQ(CifsMountArguments(share, "/mnt/Z", "/run/resurgo-a1/credentials"),
              (Argv{"mount.cifs", "//srv.corp/VHD$/Sets/2026 March", "/mnt/Z", "-o",
                    "credentials=/run/resurgo-a1/credentials"}));
    // With no credentials file the options fall back to guest.
    EXPECT_EQ(CifsMountArguments({"srv", "pub", ""}, "/mnt/Y", ""),
              (Argv{"mount.cifs", "//srv/pub", "/mnt/Y", "-o", "guest"}));

    // Credentials are written one key per line, so a password with commas, an equals sign and a
    // space goes in as it is; the domain line is written only when the domain is not empty.
    const struct {
        ShareCredentials Credentials;
        std::string Text;
    } files[] = {
        {{{"", "alice"}, "p,w=1 x"}, "username=alice\npassword=p,w=1 x\n"},
        {{{"CORP", "alice"}, "pw"}, "username=alice\npassword=pw\ndomain=CORP\n"},
    };
    for (const auto& f : files) {
        EXPECT_EQ(CifsCredentialsText(f.Credentials), f.Text);
    }

    const struct {
        const char* Type;
        Argv Unmount;
    } unmounts[] = {
        {"cifs", {"umount", "/mnt/Z"}},           {"smb3", {"umount", "/mnt/Z"}},
        {"nfs4", {"umount", "/mnt/Z"}},           {"fuse.rclone", {"fusermount", "-u", "/mnt/Z"}},
        {"fuse", {"fusermount", "-u", "/mnt/Z"}},
    };
    // Kernel file systems are unmounted with umount and FUSE ones with fusermount -u, chosen by
    // the type field of the mount entry.
    for (const auto& u : unmounts) {
        EXPECT_EQ(UnmountArguments({"/mnt/Z", u.Type, "//srv/share", "/", ""}), u.Unmount) << u.Type;
    }
}

TEST(RcloneDriveBackend, ArgumentsHoldNoAccountAndItsLogGivesTheReason) {
    // Only the first seven arguments are compared: the remote names the share and path on the fly
    // with no user or password, and the log file lets a failure be explained afterwards.
    const Argv argv = RcloneMountArguments({"srv", "priv", "a b/c"}, "/mnt/Z", "/run/resurgo-x/rclone.log");
    EXPECT_EQ(Argv(argv.begin(), argv.begin() + 7), (Argv{"rclone", "mount", ":smb:priv/a b/c", "/mnt/Z", "--daemon",
                                                          "--log-file", "/run/resurgo-x/rclone.log"}));

    // A notice is not an error, so nothing is returned.
    EXPECT_EQ(LastRcloneError("2026/12/13 10:00:03 NOTICE: Config file not found - using defaults\n"), "");
    // When there are several error lines the last one is returned, without its timestamp and level
    // prefix.
    EXPECT_EQ(LastRcloneError("2026/12/13 10:00:04 ERROR : IO error: couldn't connect SMB: refused\n"
                              "2026/12/13 10:00:04 ERROR : /: Dir.Stat error: couldn't initialize SMB: permission "
                              "denied\n"),
              "/: Dir.Stat error: couldn't initialize SMB: permission denied");
    // A fatal line yields the text after its fatal error marker.
    EXPECT_EQ(LastRcloneError("2026/12/13 10:00:04 Fatal error: failed to mount FUSE fs: mountpoint is not empty\n"),
              "failed to mount FUSE fs: mountpoint is not empty");
}

TEST(PrivateRuntimeFolder, OnlyRootEntersAndItGoesAway) {
    std::string error;
    std::string folderPath;
    {
        // The folder lives in an inner scope so the test can check that destroying it deletes the
        // folder together with its file.
        std::optional<PrivateRuntimeFolder> folder = PrivateRuntimeFolder::Create(error);
        ASSERT_TRUE(folder) << error;
        folderPath = folder->Path();
        struct stat folderStat {};
        ASSERT_EQ(::stat(folderPath.c_str(), &folderStat), 0);
        // Masking with 07777 keeps only the permission and special bits: the folder must be 0700
        // and its files 0600.
        EXPECT_EQ(folderStat.st_mode & 07777, 0700u);
        const std::string file = folder->WriteFile("credentials", "password=x\n", error);
        ASSERT_FALSE(file.empty()) << error;
        struct stat fileStat {};
        ASSERT_EQ(::stat(file.c_str(), &fileStat), 0);
        EXPECT_EQ(fileStat.st_mode & 07777, 0600u);
        EXPECT_TRUE(folder->WriteFile("credentials", "again", error).empty());  // never over an existing file
    }
    EXPECT_FALSE(std::filesystem::exists(folderPath));
}

}  // namespace
