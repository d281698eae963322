// What the direct-streaming integration tests stand on: a source disk image with a partition table and an ext4
// partition, its backup set made by resurgo-image-writer, a resurgo-backup-server process on 127.0.0.1 with a
// free port, and target disks on loop devices. Everything is removed again, also when a test fails.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace streaming_test {

// Runs a program (argv[0] searched in PATH) with standard output and error appended to `logFile` (or discarded);
// returns its exit status, -1 when it could not run.
int RunProgram(const std::vector<std::string>& argv, const std::string& logFile = "");

// Starts a program like RunProgram without waiting for it; -1 when it could not start. WaitForProgram answers
// its exit status (-1 when it did not exit normally).
pid_t StartProgram(const std::vector<std::string>& argv, const std::string& logFile = "");
int WaitForProgram(pid_t pid);

// The program's standard output.
std::string Capture(const std::vector<std::string>& argv);

std::string Binary(const std::string& name);  // build/bin/<name>
std::string ReadFile(const std::filesystem::path& path);

// Writes, under `dir`/sets, a backup set of one restore point whose disk of `size` bytes is blank (no block
// allocated); returns the folder to serve.
std::filesystem::path WriteBlankDiskBackupSet(const std::filesystem::path& dir, std::uint64_t size);

// A 64 MiB disk image with a GPT and one ext4 partition at 1 MiB holding a few files, and its backup set (one
// restore point) in Root(). `fillBytes` of text in one more file make more of the disk's blocks allocated.
class SourceDisk {
public:
    explicit SourceDisk(std::uint64_t fillBytes = 0);
    const std::filesystem::path& Image() const { return image_; }
    const std::filesystem::path& Root() const { return root_; }
    // The partition: byte offset and length.
    static constexpr std::uint64_t kPartitionOffset = 1048576;
    static constexpr std::uint64_t kPartitionLength = 61440000;

private:
    TempDir dir_;
    std::filesystem::path image_;
    std::filesystem::path root_;
};

// resurgo-backup-server serving `root` with the configuration lines `config` and extra options (faults), run
// through `launcher` when one is given (such as "ip netns exec NAME", which runs it in a network namespace).
class ServerProcess {
public:
    ServerProcess(const std::filesystem::path& root, const std::string& config,
                  const std::vector<std::string>& options = {}, const std::vector<std::string>& launcher = {});
    ~ServerProcess();
    std::string Port() const { return port_; }
    // Stops and continues the server process (SIGSTOP, SIGCONT): while it is stopped, nothing more is sent.
    void Pause() const;
    void Resume() const;
    // Makes a server started with --reset-on-signal reset its connections (SIGUSR1).
    void ResetConnections() const;
    // Everything the server logged so far.
    std::string Log() const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string port_;
};

// A loop device over `backing` (with losetup's options, such as an offset and a size limit), detached again.
class LoopAttachment {
public:
    LoopAttachment(const std::string& backing, const std::vector<std::string>& options = {});
    ~LoopAttachment();
    const std::string& Device() const { return device_; }

private:
    std::string device_;
};

// A zero-filled disk image of `size` bytes attached as a loop device.
class LoopDisk {
public:
    explicit LoopDisk(std::uint64_t size);
    ~LoopDisk();
    const std::string& Device() const { return device_; }
    // Whether the device holds exactly the bytes of `image`.
    bool Holds(const std::filesystem::path& image) const;

private:
    TempDir dir_;
    std::unique_ptr<LoopAttachment> loop_;
    std::string device_;
};

}  // namespace streaming_test
