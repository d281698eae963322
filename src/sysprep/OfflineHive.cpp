/*
 * Edits a Windows registry hive file through libhivex. A State that owns the libhivex handle sits
 * behind a unique_ptr, so an OfflineHive can only come from OpenForChange, which checks the header
 * sequence numbers before opening the file writable. FindKey walks names from the root, and
 * ReadDword and WriteDword work on the keys it returns; all changes stay in libhivex's memory
 * until Commit. Commit copies the hive to a backup, has libhivex write a staged file, flushes it
 * and renames it over the hive, flushing the folder after the backup and again after the rename.
 * The State's destructor closes the handle whether or not Commit ran.
 */
#include "sysprep/OfflineHive.h"

#include <fcntl.h>
#include <hivex.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <type_traits>

#include "platform/Descriptor.h"

// Key is defined in the header without libhivex, so this checks that it is the node handle type
// and can be passed straight back to libhivex.
static_assert(std::is_same_v<OfflineHive::Key, hive_node_h>);

namespace {

// Suffixes of the files Commit keeps beside the hive: the hive as it was, and the changed hive until it is
// renamed over the original.
constexpr const char* kBackupSuffix = ".resurgo.bak";
constexpr const char* kStagedSuffix = ".resurgo.new";

// The hive header ("regf") carries two sequence numbers, equal when the hive file holds every change.
constexpr std::size_t kHeaderPrefixSize = 12;

std::string SystemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

std::uint32_t LittleEndian32(const unsigned char* bytes) {
    // Byte 0 is the lowest, so the bytes 01 00 00 00 give 1 on any host byte order.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// False, with the reason, when the header says the hive's log files hold changes not in the hive. A file too
// short or without the signature is left to libhivex to refuse.
bool SequenceNumbersMatch(const std::string& file, std::string& error) {
    // A file that cannot be opened reads nothing, so gcount is 0 and the check passes, leaving
    // hivex_open to fail.
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, kHeaderPrefixSize> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    if (in.gcount() != static_cast<std::streamsize>(header.size()) || std::memcmp(header.data(), "regf", 4) != 0) {
        return true;
    }
    const std::uint32_t primary = LittleEndian32(header.data() + 4);
    const std::uint32_t secondary = LittleEndian32(header.data() + 8);
    // For example, 5 and 4 mean the log files hold a write the hive lacks, so the hive is refused.
    if (primary != secondary) {
        error = "the header sequence numbers of " + file + " differ (" + std::to_string(primary) + " and " +
                std::to_string(secondary) + "): its log files hold changes that are not in the hive yet";
        return false;
    }
    return true;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    // A short write advances the data pointer and loops, and EINTR retries the same write. A zero
    // return counts as failure, so the loop cannot spin without progress.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool Synced(const Descriptor& fd, const std::string& path, std::string& error) {
    if (::fsync(fd.Get()) != 0) {
        error = SystemError("cannot flush " + path, errno);
        return false;
    }
    return true;
}

bool SyncPath(const std::string& path, int flags, std::string& error) {
    // Used for files and, with O_DIRECTORY, for folders, where the fsync makes a new or renamed
    // entry durable.
    Descriptor fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (fd.Get() < 0) {
        error = SystemError("cannot open " + path, errno);
        return false;
    }
    return Synced(fd, path, error);
}

// Copies `from` to `to` (replacing it) and makes the copy durable.
bool CopyDurably(const std::string& from, const std::string& to, std::string& error) {
    Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.Get() < 0) {
        error = SystemError("cannot open " + from, errno);
        return false;
    }
    // The 0600 mode only applies when the file is created. An existing backup is truncated and
    // keeps its own mode.
    Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (target.Get() < 0) {
        error = SystemError("cannot create " + to, errno);
        return false;
    }
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t got = ::read(source.Get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = SystemError("cannot read " + from, errno);
            return false;
        }
        // A read of 0 is the end of the source.
        if (got == 0) {
            break;
        }
        if (!WriteAll(target.Get(), buffer.data(), static_cast<std::size_t>(got))) {
            error = SystemError("cannot write " + to, errno);
            return false;
        }
    }
    // The copy is flushed before returning, so the backup is on disk before Commit goes on to
    // replace the hive.
    return Synced(target, to, error);
}

}  // namespace

// File is kept for Commit's paths. Handle stays null until hivex_open succeeds, so the destructor
// closes only a real handle.
struct OfflineHive::State {
    std::string File;
    hive_h* Handle = nullptr;

    ~State() {
        if (Handle != nullptr) {
            hivex_close(Handle);
        }
    }
};

OfflineHive::OfflineHive(std::unique_ptr<State> state) : state_(std::move(state)) {}
// These are defaulted here rather than in the header because unique_ptr<State> needs State
// complete where it is moved and destroyed.
OfflineHive::OfflineHive(OfflineHive&&) noexcept = default;
OfflineHive& OfflineHive::operator=(OfflineHive&&) noexcept = default;
OfflineHive::~OfflineHive() = default;

std::optional<OfflineHive> OfflineHive::OpenForChange(const std::string& file, std::string& error) {
    // The check runs before opening, so a hive with pending log changes never gets a handle.
    if (!SequenceNumbersMatch(file, error)) {
        return std::nullopt;
    }
    auto state = std::make_unique<State>();
    state->File = file;
    state->Handle = hivex_open(file.c_str(), HIVEX_OPEN_WRITE);
    if (state->Handle == nullptr) {
        // The State is destroyed on return, and its null handle is not closed.
        error = SystemError("libhivex cannot open " + file, errno);
        return std::nullopt;
    }
    return OfflineHive(std::move(state));
}

std::optional<OfflineHive::Key> OfflineHive::FindKey(const std::string& path) const {
    // libhivex uses node 0 for "none". The loop stops as soon as a lookup fails, and the result is
    // then none.
    hive_node_h node = hivex_root(state_->Handle);
    std::istringstream names(path);
    for (std::string name; node != 0 && std::getline(names, name, '\\');) {
        // Empty names are skipped, so "Select", "\\Select" and "Select\\" all resolve the same
        // key. "ControlSet001\\Services\\nvstor" takes three lookups.
        if (!name.empty()) {
            node = hivex_node_get_child(state_->Handle, node, name.c_str());
        }
    }
    return node != 0 ? std::optional<Key>(node) : std::nullopt;
}

std::optional<std::uint32_t> OfflineHive::ReadDword(Key key, const std::string& name, std::string& error) const {
    const hive_value_h value = hivex_node_get_value(state_->Handle, key, name.c_str());
    // A value handle of 0 means the key has no value of that name.
    if (value == 0) {
        error = "the value " + name + " is missing";
        return std::nullopt;
    }
    hive_type type = hive_t_none;
    std::size_t length = 0;
    // libhivex returns a heap copy of the data, which std::free releases below on both the
    // accepted and the refused path.
    char* data = hivex_value_value(state_->Handle, value, &type, &length);
    if (data == nullptr) {
        error = SystemError("cannot read the value " + name, errno);
        return std::nullopt;
    }
    std::optional<std::uint32_t> number;
    // Only this type with exactly 4 bytes is accepted. Any other type, or a REG_DWORD of another
    // length, only fills `error`.
    if (type == hive_t_REG_DWORD && length == 4) {
        number = LittleEndian32(reinterpret_cast<const unsigned char*>(data));
    } else {
        error = "the value " + name + " is of type " + std::to_string(type) + " and " + std::to_string(length) +
                " bytes long, not a REG_DWORD of 4 bytes";
    }
    std::free(data);
    return number;
}

bool OfflineHive::WriteDword(Key key, const std::string& name, std::uint32_t value, std::string& error) {
    // The bytes are in little-endian order: 0 gives four zero bytes, and 0x01020304 gives 04 03 02
    // 01.
    std::array<char, 4> data{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8 & 0xFF),
                             static_cast<char>(value >> 16 & 0xFF), static_cast<char>(value >> 24 & 0xFF)};
    // The name is copied because hive_set_value holds a non-const char pointer.
    std::string valueName = name;
    const hive_set_value setting{valueName.data(), hive_t_REG_DWORD, data.size(), data.data()};
    if (hivex_node_set_value(state_->Handle, key, &setting, 0) != 0) {
        error = SystemError("cannot set the value " + name, errno);
        return false;
    }
    return true;
}

bool OfflineHive::Commit(std::string& error) {
    const std::string& hive = state_->File;
    // The folder is flushed twice below so that the backup's entry and the renamed hive's entry
    // are on disk.
    const std::string folder = std::filesystem::path(hive).parent_path().string();
    const std::string staged = hive + kStagedSuffix;
    // A failure here happens before the staged file exists, so the hive and any earlier state are
    // untouched.
    if (!CopyDurably(hive, hive + kBackupSuffix, error) || !SyncPath(folder, O_RDONLY | O_DIRECTORY, error)) {
        return false;
    }
    // The staged file sits beside the hive, so the rename below stays within one folder and
    // replaces the hive in one step.
    if (hivex_commit(state_->Handle, staged.c_str(), 0) != 0) {
        error = SystemError("libhivex cannot write " + staged, errno);
        // Each failure before the rename removes the staged file, so no partial ".resurgo.new" is
        // left behind.
        std::remove(staged.c_str());
        return false;
    }
    if (!SyncPath(staged, O_RDONLY, error)) {
        std::remove(staged.c_str());
        return false;
    }
    if (std::rename(staged.c_str(), hive.c_str()) != 0) {
        error = SystemError("cannot rename " + staged + " to " + hive, errno);
        std::remove(staged.c_str());
        return false;
    }
    // After the rename the hive is already replaced, so a false return here means only that the
    // folder flush failed.
    return SyncPath(folder, O_RDONLY | O_DIRECTORY, error);
}
