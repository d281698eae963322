/*
 * Fills disks_ once, up front. For each restore point it encodes every disk image through a
 * BlockEncodingPipeline and keeps the results by path and block number. Find answers a disk only
 * while its kept blocks still match the chain.
 */
#include "EncodedBlockStore.h"

#include <filesystem>

#include "BlockEncodingPipeline.h"
#include "DiskImageSource.h"

std::size_t EncodedBlockStore::EncodeAll(const BackupCatalog& catalog, const ServerConfig& config) {
    std::size_t count = 0;
    for (const CatalogEntry& entry : catalog.RestorePoints()) {
        // Keys count up from 0 and stop at the first missing Disk<key>.vhd, so disks after a gap
        // are not encoded.
        for (int key = 0;
             std::filesystem::exists(std::filesystem::path(entry.Folder) / ("Disk" + std::to_string(key) + ".vhd"));
             ++key) {
            const std::string path = BackupCatalog::DiskImagePath(entry, key);
            DiskImageSource source(path, config.ImagePassword);
            const std::vector<std::int64_t>& blocks = source.AllocatedBlocks();
            BlockEncodingPipeline pipeline(source, blocks, config, BlockEncodingPipeline::DefaultWorkers());
            Disk& disk = disks_[path];
            for (const std::int64_t block : blocks) {
                std::vector<std::uint8_t>& encoded = disk.Blocks[block];
                pipeline.Next(encoded);
                // Trims the capacity of the buffer swapped out of the pipeline.
                encoded.shrink_to_fit();
                ++count;
            }
        }
    }
    return count;
}

const EncodedBlockStore::Disk* EncodedBlockStore::Find(const std::string& path,
                                                       const std::vector<std::int64_t>& allocated) const {
    const auto found = disks_.find(path);
    if (found == disks_.end() || found->second.Blocks.size() != allocated.size()) {
        return nullptr;
    }
    // With equal counts, finding every current block means the two sets are the same.
    for (const std::int64_t block : allocated) {
        if (!found->second.Blocks.contains(block)) {
            return nullptr;
        }
    }
    return &found->second;
}
