/*
 * Builds the disk entry of a backup-set listing from a raw disk file and merges it into the
 * listing's XML file. DescribeRawDisk first scans the raw file into one used flag per
 * kVhdBlockSize block. It then asks libblkid for the disk size and partition table. The used space
 * of the disk or of a partition is the bytes of flagged blocks inside its range.
 * WriteBackupSetListing loads the existing listing if it parses, keeps its other disks, and
 * replaces or inserts the disk with the same index, placed after the disks with lower indexes.
 */
#include "image-writer/BackupSetListingWriter.h"

#include <blkid/blkid.h>
#include <tinyxml2.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "vhdlib/VhdConstants.h"

namespace {

// For each 512 KiB block of the raw disk: whether it holds a non-zero byte.
std::vector<bool> NonZeroBlocks(const std::string& rawPath) {
    std::ifstream raw(rawPath, std::ios::binary);
    if (!raw) {
        throw std::runtime_error("cannot read " + rawPath);
    }
    std::vector<bool> used;
    std::vector<char> block(kVhdBlockSize);
    // A short last read sets the fail state, but gcount still holds its bytes, so a final partial
    // block gets its own flag; the next read returns 0 bytes and ends the loop.
    while (raw.read(block.data(), static_cast<std::streamsize>(block.size())) || raw.gcount() > 0) {
        const auto end = block.begin() + raw.gcount();
        used.push_back(std::any_of(block.begin(), end, [](char c) { return c != 0; }));
    }
    return used;
}

// Sums the bytes of used blocks that fall inside [offset, offset + length), clipping the first and
// last block. With block size B, offset B/2 and length B: if blocks 0 and 1 are both used, the sum
// is B/2 + B/2 = B; if only block 1 is used, it is B/2. Blocks past the scanned file count as
// unused.
std::uint64_t UsedBytes(const std::vector<bool>& used, std::uint64_t offset, std::uint64_t length) {
    std::uint64_t bytes = 0;
    for (std::uint64_t b = offset / kVhdBlockSize; b < used.size() && b * kVhdBlockSize < offset + length; ++b) {
        if (used[b]) {
            const std::uint64_t start = std::max(b * kVhdBlockSize, offset);
            const std::uint64_t end = std::min((b + 1) * kVhdBlockSize, offset + length);
            bytes += end - start;
        }
    }
    return bytes;
}

}  // namespace

ListingDisk DescribeRawDisk(const std::string& rawPath, int diskIndex, const std::string& setName) {
    const std::vector<bool> used = NonZeroBlocks(rawPath);
    ListingDisk disk;
    disk.DiskIndex = diskIndex;
    blkid_probe probe = blkid_new_probe_from_filename(rawPath.c_str());
    if (probe == nullptr) {
        throw std::runtime_error("cannot probe " + rawPath);
    }
    disk.VolumeLength = static_cast<std::uint64_t>(blkid_probe_get_size(probe));
    disk.UsedStorageSpace = UsedBytes(used, 0, disk.VolumeLength);
    blkid_probe_enable_partitions(probe, 1);
    // When the full probe fails or finds no partition table, the disk is listed with no
    // partitions.
    blkid_partlist list = blkid_do_fullprobe(probe) == 0 ? blkid_probe_get_partitions(probe) : nullptr;
    const int count = list ? blkid_partlist_numof_partitions(list) : 0;
    for (int i = 0; i < count; ++i) {
        blkid_partition part = blkid_partlist_get_partition(list, i);
        ListingPartition partition;
        const int number = blkid_partition_get_partno(part);
        partition.PartitionName = "Partition " + std::to_string(number);
        // The directory name uses backslashes; for example, set name S, disk 1 and partition 2
        // give S\Disk1\Partition2.
        partition.FullDirName = setName + "\\Disk" + std::to_string(diskIndex) + "\\Partition" + std::to_string(number);
        // libblkid gives partition start and size in 512-byte sectors, hence the multiplication to
        // bytes.
        partition.StartingOffset = static_cast<std::uint64_t>(blkid_partition_get_start(part)) * 512;
        partition.VolumeLength = static_cast<std::uint64_t>(blkid_partition_get_size(part)) * 512;
        partition.UsedSpace = UsedBytes(used, partition.StartingOffset, partition.VolumeLength);
        disk.Partitions.push_back(partition);
    }
    blkid_free_probe(probe);
    return disk;
}

std::string WriteBackupSetListing(const std::string& folder, const std::string& setName, const std::string& encryption,
                                  const ListingDisk& disk) {
    const std::string path = folder + "/" + setName + ".sbc";
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = nullptr;
    // A listing that is missing, does not parse or lacks a Larkspur root is replaced by a new
    // document, dropping whatever the old file held.
    if (document.LoadFile(path.c_str()) == tinyxml2::XML_SUCCESS) {
        root = document.FirstChildElement("Larkspur");
    }
    if (root == nullptr) {
        document.Clear();
        document.InsertEndChild(document.NewDeclaration());
        root = document.NewElement("Larkspur");
        document.InsertEndChild(root);
    }
    // Returns the first child of that name and appends an empty one when there is none, so
    // repeated runs update the same Config, BmrBackupSet and PhysicalServer instead of adding
    // copies.
    auto childOf = [&document](tinyxml2::XMLElement* parent, const char* name) {
        tinyxml2::XMLElement* child = parent->FirstChildElement(name);
        return child ? child : parent->InsertEndChild(document.NewElement(name))->ToElement();
    };
    childOf(root, "Config")->SetAttribute("Encryption", encryption.c_str());
    tinyxml2::XMLElement* set = childOf(root, "BmrBackupSet");
    set->SetAttribute("FullDirName", setName.c_str());
    tinyxml2::XMLElement* server = childOf(set, "PhysicalServer");

    tinyxml2::XMLElement* before = nullptr;  // the listed disk that precedes this one
    // next is taken before DeleteChild, so the walk survives removing the current element. before
    // ends as the last lower-index disk in document order. If the disks are sorted, inserting
    // after it keeps them sorted; with none lower, the new disk goes first.
    for (tinyxml2::XMLElement* d = server->FirstChildElement("Disk"); d != nullptr;) {
        tinyxml2::XMLElement* next = d->NextSiblingElement("Disk");
        const int index = d->IntAttribute("DiskIndex");
        if (index == disk.DiskIndex) {
            server->DeleteChild(d);
        } else if (index < disk.DiskIndex) {
            before = d;
        }
        d = next;
    }
    tinyxml2::XMLElement* element = document.NewElement("Disk");
    before ? server->InsertAfterChild(before, element) : server->InsertFirstChild(element);
    element->SetAttribute("DiskIndex", disk.DiskIndex);
    // 64-bit sizes are written as decimal text rather than through the int attribute overload.
    element->SetAttribute("VolumeLength", std::to_string(disk.VolumeLength).c_str());
    element->SetAttribute("UsedStorageSpace", std::to_string(disk.UsedStorageSpace).c_str());
    for (const ListingPartition& p : disk.Partitions) {
        tinyxml2::XMLElement* partition = element->InsertEndChild(document.NewElement("Partition"))->ToElement();
        partition->SetAttribute("FullDirName", p.FullDirName.c_str());
        partition->SetAttribute("PartitionName", p.PartitionName.c_str());
        partition->SetAttribute("StartingOffset", std::to_string(p.StartingOffset).c_str());
        partition->SetAttribute("VolumeLength", std::to_string(p.VolumeLength).c_str());
        partition->SetAttribute("AssociatedDisk", disk.DiskIndex);
        partition->SetAttribute("UsedSpace", std::to_string(p.UsedSpace).c_str());
    }
    if (document.SaveFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}
