// A GPT loop disk whose volumes do and do not hold a Windows installation, for the device listing's probe and
// the pages and commands that list installations. Volumes are made with mkntfs and mkfs.ext4 and filled through
// real mounts (ntfs-3g for NTFS).
#pragma once

#include <string>
#include <vector>

#include "LoopDiskFixtures.h"

namespace disktest {

struct ProbeVolume {
    int Number;
    bool Ntfs;
    std::vector<std::string> Folders;  // made at the root, parents included
    std::vector<std::string> Files;    // small files at the root
    bool HoldsWindows;
    // A hiberfil.sys that ntfs-3g takes for a hibernation: such a volume is mounted read-only only.
    bool Hibernated = false;
};

// Five 16 MiB partitions from 1 MiB on.
inline const std::vector<ProbeVolume>& WindowsProbeVolumes() {
    static const std::vector<ProbeVolume> volumes{
        {1, true, {"Windows/INF", "Users"}, {}, true},
        {2, true, {"Program Files/Vendor"}, {}, true},
        // Files named like the folders, and folders whose names only begin like them.
        {3, true, {"Data", "Windows.old", "Program Files (x86)"}, {"Windows", "Program Files"}, false},
        {4, false, {"Windows/INF", "Program Files"}, {}, false},
        // NTFS keeps the case a folder was made with; Windows finds "WINDOWS" as its folder all the same. The volume
        // is hibernated: it is listed all the same, so that the operation that would change it can say why not.
        {5, true, {"WINDOWS/system32"}, {}, true, true},
    };
    return volumes;
}

inline constexpr std::uint64_t kProbeVolumeSectors = 32768;

// The byte offset of partition `number` of the disk.
inline std::uint64_t ProbeVolumeOffset(int number) {
    return (2048 + static_cast<std::uint64_t>(number - 1) * kProbeVolumeSectors) * 512;
}

// Makes the disk file `file`, using `workFolder` for the mounts that fill it.
inline void MakeWindowsProbeDisk(const std::string& file, const std::string& workFolder) {
    std::string script = "label: gpt\n";
    for (const ProbeVolume& volume : WindowsProbeVolumes()) {
        script += "start=" + std::to_string(ProbeVolumeOffset(volume.Number) / 512) +
                  ", size=" + std::to_string(kProbeVolumeSectors) +
                  (volume.Ntfs ? ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n" : ", type=L\n");
    }
    MakeDiskFile(file, 96 * MiB, script);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    LoopDisk disk(file);
    for (const ProbeVolume& volume : WindowsProbeVolumes()) {
        std::optional<LoopMapping> partition = MapPartition(disk.Node(), volume.Number);
        ASSERT_TRUE(partition.has_value()) << "partition " << volume.Number;
        const std::string label = "Vol" + std::to_string(volume.Number);
        if (volume.Ntfs) {
            ASSERT_EQ(RunProgram({"mkntfs", "-q", "-F", "-f", "-L", label, partition->Node()}), 0) << label;
        } else {
            ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", "-L", label, partition->Node()}), 0) << label;
        }
        const std::string folder = workFolder + "/" + label;
        std::optional<NtfsMounted> ntfs;
        std::optional<Mounted> ext4;
        if (volume.Ntfs) {
            ntfs.emplace(partition->Node(), folder);
        } else {
            ext4.emplace(partition->Node(), folder);
        }
        ASSERT_FALSE(::testing::Test::HasFailure());
        for (const std::string& name : volume.Folders) {
            fs::create_directories(folder + "/" + name);
        }
        for (const std::string& name : volume.Files) {
            WriteFile(folder + "/" + name, "not a folder\n");
        }
        if (volume.Hibernated) {
            WriteFile(folder + "/hiberfil.sys", "HIBR" + std::string(4092, '\0'));
        }
    }
}

}  // namespace disktest
