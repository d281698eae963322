#include "sysprep/WindowsVolumeMount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "logging/LoggingFacade.h"
#include "platform/MountTable.h"
#include "platform/ProcessRunner.h"
#include "vhdlib/StorageSystem.h"

namespace fs = std::filesystem;

struct WindowsVolumeMount::State {
    std::string Volume;                  // as the caller named it, for messages
    std::string Root;                    // where the files are
    std::string Folder;                  // the private folder this object made, else empty
    bool Mounted = false;                // this object mounted the volume on Folder
    std::optional<LoopMapping> Mapping;  // the mapping of a partition without a kernel node

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // What Close did not release goes here: on a failed Open, and when the owner forgot Close.
    ~State() {
        LOG_SCOPE("WindowsVolumeMount::State::~State");
        std::string error;
        if (!Release(error)) {
            LogError(error);
        }
    }

    // Unmounts (not lazily) what this object mounted and releases the mapping and the folder. False, with the
    // reason, when the volume stays mounted; the mapping and folder are then kept for a later attempt.
    bool Release(std::string& error) {
        if (Mounted) {
            // Pending writes reach the volume before it goes, so that a failure to write them is seen here.
            const int root = ::open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (root >= 0) {
                ::syncfs(root);
                ::close(root);
            }
            int unmountError = 0;
            if (!DefaultStorageSystem().Unmount(Root, unmountError)) {
                error = "the volume " + Volume + " mounted at " + Root +
                        " cannot be unmounted: " + std::strerror(unmountError);
                return false;
            }
            Mounted = false;
        }
        Mapping.reset();
        if (!Folder.empty()) {
            ::rmdir(Folder.c_str());
            Folder.clear();
        }
        return true;
    }
};

namespace {

bool IsReadOnly(const std::string& path) {
    struct statvfs info {};
    return ::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

// The folder under which the private mount folders are made: "resurgo" in the runtime directory, made 0700 and
// accepted only when it is a real directory of this user that nobody else may enter.
std::optional<std::string> RuntimeBase(std::string& error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string base = std::string(runtime != nullptr && *runtime != '\0' ? runtime : "/run") + "/resurgo";
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make the folder " + base + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::lstat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
        error = "the folder " + base + " is not a private folder of this user";
        return std::nullopt;
    }
    return base;
}

// The first line of a tool's output, for a message.
std::string FirstLine(const std::string& output) {
    const std::size_t start = output.find_first_not_of("\r\n\t ");
    if (start == std::string::npos) {
        return {};
    }
    return output.substr(start, output.find_first_of("\r\n", start) - start);
}

std::string ToolFailure(const std::string& tool, const ProcessResult& result) {
    if (!result.Started()) {
        return tool + " could not be started: " + std::strerror(result.StartError);
    }
    std::string reason = FirstLine(result.Output);
    if (reason.empty()) {
        reason = result.Signal != 0 ? "ended by signal " + std::to_string(result.Signal)
                                    : "exit code " + std::to_string(result.ExitCode);
    }
    return reason;
}

struct FoundPartition {
    StorageDisk Disk;
    StoragePartition Partition;
};

std::optional<FoundPartition> FindPartition(const std::string& volume) {
    for (StorageDisk& disk : DefaultStorageSystem().ReadDisks()) {
        for (StoragePartition& partition : disk.Partitions) {
            bool matches = partition.Node == volume;
            for (const std::string& alias : partition.Aliases) {
                matches = matches || alias == volume;
            }
            if (matches) {
                return FoundPartition{std::move(disk), std::move(partition)};
            }
        }
    }
    return std::nullopt;
}

bool IsBlockDevice(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISBLK(info.st_mode);
}

}  // namespace

std::optional<WindowsVolumeMount> WindowsVolumeMount::Open(const std::string& volume, std::string& error) {
    LOG_SCOPE("WindowsVolumeMount::Open");
    auto state = std::make_unique<State>();
    state->Volume = volume;

    std::error_code ec;
    if (fs::is_directory(volume, ec)) {
        state->Root = volume.size() > 1 && volume.back() == '/' ? volume.substr(0, volume.size() - 1) : volume;
        if (IsReadOnly(state->Root)) {
            error = "the folder " + volume + " is on a read-only filesystem";
            return std::nullopt;
        }
        return WindowsVolumeMount(std::move(state));
    }

    const std::optional<FoundPartition> found = FindPartition(volume);
    if (!found) {
        error = "no partition " + volume + " was found";
        return std::nullopt;
    }
    for (const std::string& mountPoint : found->Partition.MountPoints) {
        if (!IsReadOnly(mountPoint)) {
            state->Root = mountPoint;
            LogInfo("The volume ", volume, " is used where it is mounted: ", mountPoint);
            return WindowsVolumeMount(std::move(state));
        }
    }
    if (!found->Partition.MountPoints.empty()) {
        error = "the volume " + volume + " is mounted read-only at " + found->Partition.MountPoints.front();
        return std::nullopt;
    }
    if (found->Partition.FileSystem != "ntfs") {
        error = "the volume " + volume + " holds no NTFS filesystem";
        return std::nullopt;
    }

    std::string node = found->Partition.Node;
    if (!IsBlockDevice(node)) {
        int mapError = 0;
        state->Mapping = DefaultStorageSystem().MapRange(found->Disk.Node, found->Partition.Offset,
                                                         found->Partition.Length, mapError);
        if (!state->Mapping) {
            error = "the volume " + volume + " cannot be mapped: " + std::strerror(mapError);
            return std::nullopt;
        }
        node = state->Mapping->Node();
    }

    // ntfs-3g would mount a hibernated or uncleanly shut down volume read-only and still succeed; asking first
    // gives the operator the reason instead of a volume that cannot be written.
    const ProcessResult probe =
        ProcessRunner({"ntfs-3g.probe", "--readwrite", node}).CaptureOutput().MergeErrorOutput().NullInput().Run();
    if (!probe.Succeeded()) {
        error = "the volume " + volume + " cannot be mounted read-write: " + ToolFailure("ntfs-3g.probe", probe);
        LogError(error);
        return std::nullopt;
    }

    const std::optional<std::string> base = RuntimeBase(error);
    if (!base) {
        return std::nullopt;
    }
    std::string folder = *base + "/volume-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        error = "cannot make a folder under " + *base + ": " + std::strerror(errno);
        return std::nullopt;
    }
    state->Folder = folder;
    state->Root = folder;

    const ProcessResult mount =
        ProcessRunner({"ntfs-3g", node, folder}).CaptureOutput().MergeErrorOutput().NullInput().Run();
    state->Mounted = MountTable::Current().IsMountPoint(folder);
    if (!mount.Succeeded() || !state->Mounted) {
        error = "the volume " + volume + " cannot be mounted: " + ToolFailure("ntfs-3g", mount);
        LogError(error);
        return std::nullopt;
    }
    if (IsReadOnly(folder)) {
        error = "the volume " + volume + " was mounted read-only";
        LogError(error);
        return std::nullopt;
    }
    LogInfo("Mounted the volume ", volume, " (", node, ") at ", folder);
    return WindowsVolumeMount(std::move(state));
}

WindowsVolumeMount::WindowsVolumeMount(std::unique_ptr<State> state) : state_(std::move(state)) {}
WindowsVolumeMount::WindowsVolumeMount(WindowsVolumeMount&&) noexcept = default;
WindowsVolumeMount& WindowsVolumeMount::operator=(WindowsVolumeMount&&) noexcept = default;

WindowsVolumeMount::~WindowsVolumeMount() = default;

const std::string& WindowsVolumeMount::Root() const {
    return state_->Root;
}

bool WindowsVolumeMount::Close(std::string& error) {
    LOG_SCOPE("WindowsVolumeMount::Close");
    if (!state_->Release(error)) {
        LogError(error);
        return false;
    }
    return true;
}
