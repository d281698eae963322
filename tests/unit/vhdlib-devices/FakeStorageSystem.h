// Storage facts given by the test instead of read from the machine, for the rules the device listing and the
// restore-target check apply to them.
#pragma once

#include <cerrno>

#include "vhdlib/StorageSystem.h"

// Answers StorageSystem calls from the public fields below; mapping and unmounting always fail, so
// callers take their error branch.
class FakeStorageSystem : public StorageSystem {
public:
    std::vector<StorageDisk> Disks;
    // Starts with only "/", which DriveRootOf also returns when no longer mount point matches.
    std::vector<std::string> MountPoints{"/"};

    std::vector<StorageDisk> ReadDisks() override { return Disks; }
    // The first disk with that Number wins; an unknown number gives nullopt.
    std::optional<StorageDisk> ReadDiskLayout(int number) override {
        for (const StorageDisk& disk : Disks) {
            if (disk.Number == number) {
                return disk;
            }
        }
        return std::nullopt;
    }
    // Longest mount point equal to the path or one of its parent folders: with /backup listed,
    // /backup/SET/x gives /backup but /backupX gives "/".
    std::string DriveRootOf(const std::string& path) override {
        std::string best = "/";
        for (const std::string& mountPoint : MountPoints) {
            if ((path == mountPoint || path.starts_with(mountPoint + "/")) && mountPoint.size() > best.size()) {
                best = mountPoint;
            }
        }
        return best;
    }
    BlockDevice OpenDevice(const std::string&, BlockDevice::Access) override { return {}; }
    std::optional<LoopMapping> MapRange(const std::string&, std::uint64_t, std::uint64_t, int& error) override {
        error = ENODEV;
        return std::nullopt;
    }
    bool Unmount(const std::string&, int& error) override {
        error = EBUSY;
        return false;
    }
};

// Node is always /dev/sdx plus the number, whatever disk holds it, so tests needing another node
// set it afterwards.
inline StoragePartition GptPartition(int number, std::uint64_t offset, std::uint64_t length, std::string type,
                                     std::string fileSystem = "", std::string mountPoint = "") {
    StoragePartition p;
    p.Number = number;
    p.Offset = offset;
    p.Length = length;
    p.TypeGuid = std::move(type);
    p.FileSystem = std::move(fileSystem);
    p.Node = "/dev/sdx" + std::to_string(number);
    if (!mountPoint.empty()) {
        p.MountPoints.push_back(std::move(mountPoint));
    }
    return p;
}

inline constexpr const char* kBasicDataType = "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7";
inline constexpr const char* kEfiType = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b";
inline constexpr const char* kReservedType = "e3c9e316-0b5c-4db8-817d-f92df00215ae";
inline constexpr const char* kRecoveryType = "de94bba4-06d1-4d40-a16a-bfd50179d6ac";
inline constexpr const char* kLdmMetadataType = "5808c8aa-7e8f-42e0-85d2-e1e90434cfb3";
