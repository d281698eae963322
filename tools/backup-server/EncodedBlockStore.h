// Data blocks encoded before any client asks for them (--preencode): every disk of every restore point, as the
// configuration says to send it, kept in memory. A stream of such a disk only sends, as a backup server that
// keeps its backups compressed and encrypted would; the benchmarks use it to measure the client rather than the
// server's encoder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "BackupCatalog.h"
#include "ServerConfig.h"

class EncodedBlockStore {
public:
    struct Disk {
        // Block number -> the encoded block.
        std::map<std::int64_t, std::vector<std::uint8_t>> Blocks;
    };

    // Encodes every disk of every restore point of `catalog`; answers the number of blocks encoded. Throws what
    // opening or reading a chain throws.
    std::size_t EncodeAll(const BackupCatalog& catalog, const ServerConfig& config);

    // The encoded blocks of the chain at `path`, when they were encoded beforehand and `allocated` (the chain's
    // blocks now) are exactly those; null otherwise.
    const Disk* Find(const std::string& path, const std::vector<std::int64_t>& allocated) const;

private:
    std::map<std::string, Disk> disks_;
};
