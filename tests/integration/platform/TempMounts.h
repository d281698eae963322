// tmpfs mounts made by a test, unmounted (and their folders removed) when it ends, also when it fails.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class TempMounts {
public:
    TempMounts() {
        char pattern[] = "/tmp/resurgo mounts XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) {
            ADD_FAILURE() << "cannot make a scratch folder: " << std::strerror(errno);
            return;
        }
        root_ = made;
    }
    ~TempMounts() {
        for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) {
            ::umount2(it->c_str(), MNT_DETACH);
        }
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    TempMounts(const TempMounts&) = delete;
    TempMounts& operator=(const TempMounts&) = delete;

    const std::filesystem::path& Root() const { return root_; }

    // Mounts a small tmpfs on Root()/relative (made when missing); a failure (not root, no tmpfs) fails the test.
    bool Mount(const std::string& relative) {
        const std::filesystem::path target = root_ / relative;
        std::filesystem::create_directories(target);
        if (::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=1m") != 0) {
            ADD_FAILURE() << "cannot mount tmpfs on " << target << " (the test needs root): " << std::strerror(errno);
            return false;
        }
        mounted_.push_back(target.string());
        return true;
    }

private:
    std::filesystem::path root_;
    std::vector<std::string> mounted_;
};
