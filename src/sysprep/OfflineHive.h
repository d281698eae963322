// A registry hive file of an offline Windows, opened for change through libhivex. Changes are made in memory and
// reach the file only through Commit, which never leaves a half-written hive behind: the file as it was is kept
// beside it as "<name>.resurgo.bak", the changed hive is written to a temporary file in the same folder, made
// durable, and renamed over the hive. Until that rename the hive's bytes are untouched; an object destroyed
// without a successful Commit changes nothing, so the operation can simply be tried again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class OfflineHive {
public:
    using Key = std::size_t;  // a key of the open hive

    // Opens `file` for change. Refuses a hive whose header sequence numbers differ: its log files then hold
    // changes the hive itself lacks, and a hive written without them would make Windows drop them.
    static std::optional<OfflineHive> OpenForChange(const std::string& file, std::string& error);

    OfflineHive(OfflineHive&&) noexcept;
    OfflineHive& operator=(OfflineHive&&) noexcept;
    // Closes the hive; what was not committed is dropped.
    ~OfflineHive();

    // The key at `path` below the root (names separated by '\', matched without regard to case as Windows does).
    std::optional<Key> FindKey(const std::string& path) const;
    // The value `name` of `key` when it is a REG_DWORD of exactly four bytes; else none, with the reason.
    std::optional<std::uint32_t> ReadDword(Key key, const std::string& name, std::string& error) const;
    // Sets `name` of `key` to a REG_DWORD, in memory; the key's other values stay as they are.
    bool WriteDword(Key key, const std::string& name, std::uint32_t value, std::string& error);

    // Writes the changes to the file as described above. False, with the reason, when any step failed; the
    // hive file is then either untouched (a failure before the rename) or fully replaced.
    bool Commit(std::string& error);

private:
    struct State;
    explicit OfflineHive(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
