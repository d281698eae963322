// Access to the files of a Windows volume for the length of one operation (driver injection, the offline
// registry change). A folder, or a volume that is mounted already, is used where it is. An unmounted NTFS volume
// is mounted read-write with ntfs-3g on a private folder under the runtime directory, reaching a partition that
// has no kernel node through a loop mapping of the device layer, and is unmounted again when the operation ends;
// never lazily, so that nothing is left half-written behind the operator's back.
//
// A volume that ntfs-3g would only mount read-only (hibernated, or not cleanly shut down) is refused with the
// reason: it is never mounted with remove_hiberfile or force, since that could throw away the state Windows
// keeps there.
#pragma once

#include <memory>
#include <optional>
#include <string>

class WindowsVolumeMount {
public:
    // `volume` is a folder, or a partition's device path as the device list shows it (a kernel node, or the name
    // of a partition the device layer maps). None, with the reason in `error`, when its files cannot be reached
    // read-write.
    static std::optional<WindowsVolumeMount> Open(const std::string& volume, std::string& error);

    WindowsVolumeMount(WindowsVolumeMount&&) noexcept;
    WindowsVolumeMount& operator=(WindowsVolumeMount&&) noexcept;
    // Unmounts a mount this object made when Close was not called (a failure there is logged).
    ~WindowsVolumeMount();

    // The folder that holds the volume's files, without a trailing '/'.
    const std::string& Root() const;

    // Unmounts the mount this object made, if any, and releases its mapping and folder. False, with the reason
    // in `error`, when the volume stays mounted: the operation that used it has then failed.
    bool Close(std::string& error);

private:
    struct State;
    explicit WindowsVolumeMount(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
