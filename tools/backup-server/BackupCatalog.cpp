/*
 * Scans the served root for restore-point folders. Within one folder, it resolves the backup-set
 * listing and the newest image of a disk's VHD chain. RestorePoints rereads the directory at every
 * call and numbers folders by their sorted position, and Find matches against that fresh list. A
 * folder added or removed between two calls therefore renumbers the folders sorted after it. A
 * folder that cannot be opened gives an empty result instead of an exception.
 */
#include "BackupCatalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

std::vector<CatalogEntry> BackupCatalog::RestorePoints() const {
    std::vector<std::string> folders;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(root_, error)) {
        if (item.is_directory(error)) {
            folders.push_back(item.path().string());
        }
    }
    std::sort(folders.begin(), folders.end());
    std::vector<CatalogEntry> entries;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        struct stat info {};
        ::stat(folders[i].c_str(), &info);
        CatalogEntry entry;
        entry.Folder = folders[i];
        // For example, with folders "a" and "b", "a" gets FullBkpId 1 and IncrBkpId 0, and "b"
        // gets 2 and 1.
        entry.Point.FullBkpId = static_cast<std::int32_t>(i + 1);
        entry.Point.IncrBkpId = static_cast<std::int32_t>(i);
        // The modification time is narrowed to 32 bits to fit the record's field.
        entry.Point.Time = static_cast<std::int32_t>(info.st_mtime);
        entry.Point.TimeStampStr = fs::path(folders[i]).filename().string();
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<CatalogEntry> BackupCatalog::Find(const RestorePoint& requested) const {
    // The list is a temporary that lives only for this loop, so the matching entry can be moved
    // out of it.
    for (CatalogEntry& entry : RestorePoints()) {
        if (entry.Point.FullBkpId == requested.FullBkpId && entry.Point.IncrBkpId == requested.IncrBkpId &&
            entry.Point.Time == requested.Time) {
            return std::move(entry);
        }
    }
    return std::nullopt;
}

std::string BackupCatalog::ListingText(const CatalogEntry& entry) {
    std::error_code error;
    std::vector<fs::path> listings;
    for (const auto& item : fs::directory_iterator(entry.Folder, error)) {
        // Any name containing ".sbc" anywhere qualifies. When there are several, the first in path
        // order is read.
        if (item.path().filename().string().find(".sbc") != std::string::npos) {
            listings.push_back(item.path());
        }
    }
    if (listings.empty()) {
        return {};
    }
    std::sort(listings.begin(), listings.end());
    std::ifstream in(listings.front(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string BackupCatalog::DiskImagePath(const CatalogEntry& entry, int diskKey) {
    // The full image is "Disk<K>.vhd", its differencing files "Disk<K>_<n>.vhd": the highest n is the newest.
    const std::string base = "Disk" + std::to_string(diskKey);
    fs::path newest = fs::path(entry.Folder) / (base + ".vhd");
    long newestNumber = 0;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(entry.Folder, error)) {
        const std::string name = item.path().filename().string();
        // For example, with base "Disk3" (5 characters), "Disk3_12.vhd" (12 characters) passes all
        // three tests, and the digits are substr(6, 2), which is "12". "Disk3_.vhd" has only 10
        // characters, so it is skipped.
        if (name.size() <= base.size() + 5 || name.compare(0, base.size() + 1, base + "_") != 0 ||
            !name.ends_with(".vhd")) {
            continue;
        }
        const std::string digits = name.substr(base.size() + 1, name.size() - base.size() - 5);
        if (digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A number of 0 never beats the starting value of 0, so "Disk3_0.vhd" cannot displace the
        // full image.
        const long number = std::stol(digits);
        if (number > newestNumber) {
            newestNumber = number;
            newest = item.path();
        }
    }
    // With no differencing file, the full image's path is returned whether or not that file
    // exists.
    return newest.string();
}
