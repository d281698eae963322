/*
 * Makes the storage driver for a target processor brand start at boot in an offline Windows.
 * ApplyHardwareMigrationChanges checks for root, maps the brand to a service name, mounts the
 * volume and passes the mount's root to MakeServiceStartAtBoot. That function finds the SYSTEM
 * hive without regard to case, reads Select\Current to pick ControlSetNNN, sets the service's
 * Start to 0 and commits. Each failure becomes an outcome pairing a fixed operator text with a
 * technical reason, every outcome is logged once, and the mount is closed after the change
 * whatever its result.
 */
#include "sysprep/OfflineRegistry.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "logging/LoggingFacade.h"
#include "platform/Utf8.h"
#include "sysprep/CaseInsensitivePath.h"
#include "sysprep/OfflineHive.h"
#include "sysprep/WindowsVolumeMount.h"

namespace {

// Relative to the volume's root, and resolved by ResolvePathIgnoringCase, so differences in letter
// case on the volume do not matter.
constexpr const char* kHivePath = "Windows/System32/config/SYSTEM";
// The name the change gives the hive in its texts, as if it were loaded into the running registry.
constexpr const char* kHiveName = "NEWSYSTEM";

const wchar_t* const kNoPrivileges = L"Unable to get privileges.";
const wchar_t* const kLoadFailed = L"Unable to load the hive.";
const wchar_t* const kSelectMissing = L"Unable to read the registry path NEWSYSTEM\\Select ";
const wchar_t* const kNoCurrentControlSet = L"Unable to get the current control set value ";
const wchar_t* const kServiceMissing = L"Unable to read the registry.";
const wchar_t* const kWriteFailed = L"Unable to write the registry value.";
const wchar_t* const kUnloadFailed = L"Unable to unload the NEWSYSTEM hive.";

// Windows numbers its control sets from 1; the key name takes three digits ("ControlSet001").
constexpr std::uint32_t kLastControlSet = 999;

HardwareMigrationOutcome Failed(std::wstring message, std::string reason) {
    return {false, std::move(message), std::move(reason)};
}

// 0 maps to "nvstor" and 1 to "IntelIde". Any other value gives null, which the caller refuses
// before mounting anything.
const char* ServiceFor(std::int32_t brand) {
    switch (brand) {
        case 0:
            return "nvstor";
        case 1:
            return "IntelIde";
        default:
            return nullptr;
    }
}

std::string ControlSetKey(std::uint32_t number) {
    char name[16];
    // 1 gives "ControlSet001" and 12 gives "ControlSet012". The range check before the call keeps
    // the number to three digits, well within the buffer.
    std::snprintf(name, sizeof name, "ControlSet%03u", static_cast<unsigned>(number));
    return name;
}

// Sets Start = 0 for `service` in the current control set of the SYSTEM hive under `root` and commits it. The
// hive is closed on every path; only a successful commit changes it.
HardwareMigrationOutcome MakeServiceStartAtBoot(const std::string& root, const std::string& service) {
    std::string error;
    // `error` is reused by each step and read only right after the call that filled it.
    const std::optional<std::string> file = ResolvePathIgnoringCase(root, kHivePath, error);
    if (!file) {
        return Failed(kLoadFailed, "no SYSTEM hive: " + error);
    }
    // `hive` is destroyed on every return below, which closes it; only the Commit at the end
    // writes the file.
    std::optional<OfflineHive> hive = OfflineHive::OpenForChange(*file, error);
    if (!hive) {
        return Failed(kLoadFailed, error);
    }
    const std::optional<OfflineHive::Key> select = hive->FindKey("Select");
    if (!select) {
        return Failed(kSelectMissing, *file + " has no key Select");
    }
    const std::optional<std::uint32_t> current = hive->ReadDword(*select, "Current", error);
    if (!current) {
        return Failed(kNoCurrentControlSet, "Select\\Current: " + error);
    }
    // 0 is not a control set, and 1000 or more would need four digits in the key name.
    if (*current < 1 || *current > kLastControlSet) {
        return Failed(kNoCurrentControlSet,
                      "Select\\Current is " + std::to_string(*current) + ", not a control set number from 1 to 999");
    }
    // For example, Current 1 and the service "nvstor" give "ControlSet001\\Services\\nvstor".
    const std::string serviceKey = ControlSetKey(*current) + "\\Services\\" + service;
    const std::optional<OfflineHive::Key> key = hive->FindKey(serviceKey);
    if (!key) {
        const std::string shown = std::string(kHiveName) + "\\" + serviceKey;
        // The operator's text is kServiceMissing followed by the key as it would look under the
        // loaded hive, such as "NEWSYSTEM\\ControlSet001\\Services\\nvstor".
        return Failed(kServiceMissing + Utf8ToWide(shown), "the hive has no key " + serviceKey);
    }
    if (!hive->WriteDword(*key, "Start", 0, error)) {
        return Failed(kWriteFailed, error);
    }
    // A commit failure is reported with the unload text, the step the operator's messages give for
    // writing the hive back.
    if (!hive->Commit(error)) {
        return Failed(kUnloadFailed, "the changed hive could not be committed: " + error);
    }
    return {true, {}, {}};
}

}  // namespace

bool EnableBackupRestorePrivileges() {
    // Only the effective user id is tested; nothing is enabled or changed.
    return ::geteuid() == 0;
}

HardwareMigrationOutcome ApplyHardwareMigrationChanges(const std::string& volume, std::int32_t brand) {
    LOG_SCOPE("ApplyHardwareMigrationChanges");
    // Logs the outcome and returns it unchanged, and every return below passes through it.
    const auto logged = [&](HardwareMigrationOutcome outcome) {
        if (outcome.Succeeded) {
            LogInfo("The storage driver for the new processor now starts at boot on ", volume);
        } else {
            LogError("The registry change for the new processor failed on ", volume, ": ", outcome.Reason);
        }
        return outcome;
    };
    if (!EnableBackupRestorePrivileges()) {
        return logged(Failed(kNoPrivileges, "the registry change needs root (the effective user id is " +
                                                std::to_string(::geteuid()) + ")"));
    }
    // The brand is checked before mounting, so an unknown brand never touches the volume.
    const char* service = ServiceFor(brand);
    if (service == nullptr) {
        return logged(
            Failed(kWriteFailed, "the processor brand " + std::to_string(brand) + " is neither 0 (AMD) nor 1 (Intel)"));
    }
    std::string error;
    std::optional<WindowsVolumeMount> mount = WindowsVolumeMount::Open(volume, error);
    if (!mount) {
        return logged(Failed(kLoadFailed, "the volume cannot be reached: " + error));
    }
    const HardwareMigrationOutcome changed = MakeServiceStartAtBoot(mount->Root(), service);
    // The close is attempted after a failed change as well, so the volume is released on that path
    // too.
    if (!mount->Close(error)) {
        // The hive may have changed already; the operation still failed, since the volume is left mounted.
        return logged(changed.Succeeded
                          ? Failed(kUnloadFailed, "the hive was changed, but the volume stays mounted: " + error)
                          : Failed(changed.Message, changed.Reason + "; the volume stays mounted: " + error));
    }
    return logged(changed);
}
