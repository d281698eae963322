// The backup sets the reference server offers. The served folder holds one folder per restore point, in name
// order; each holds the backup-set listing (a file whose name contains ".sbc") and, for each disk K, its VHD
// chain as the image writer makes it: the full image "Disk<K>.vhd" and its differencing files "Disk<K>_<n>.vhd",
// of which the highest n is the newest.
//
// A restore point is numbered by its position: FullBkpId is the position from 1, IncrBkpId the position from 0,
// Time the folder's modification time and TimeStampStr the folder's name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "streaming/SessionRecords.h"

struct CatalogEntry {
    RestorePoint Point;
    std::string Folder;
};

class BackupCatalog {
public:
    explicit BackupCatalog(std::string root) : root_(std::move(root)) {}

    // Read afresh at every call, so sets added while the server runs are offered.
    std::vector<CatalogEntry> RestorePoints() const;
    // The restore point whose three numbers match the request.
    std::optional<CatalogEntry> Find(const RestorePoint& requested) const;

    // The listing's text; empty when the folder holds none.
    static std::string ListingText(const CatalogEntry& entry);
    static std::string DiskImagePath(const CatalogEntry& entry, int diskKey);

private:
    std::string root_;
};
