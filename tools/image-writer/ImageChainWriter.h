// Writes image chains in the backup server's variant from raw disk versions (files holding the bytes of the
// whole disk at successive points in time): a full image of the oldest version, then one differencing file per
// later version holding only the sectors that changed (partial sector bitmaps), with the chosen compression,
// cipher and password. Failures raise std::runtime_error.
#pragma once

#include <string>
#include <vector>

#include "image-writer/StoredBlockEncoder.h"

struct ImageWriterOptions {
    BlockEncoding Encoding;
    // The full image as a fixed disk (raw bytes and a footer) instead of a dynamic one; not with compression.
    bool FixedBase = false;
    // The folder, as the backup server's machine names it, recorded before the parent's file name in a
    // differencing file's Parent Unicode Name (such as D:\BMR\SET). Empty records the parent's own full path.
    std::string ParentFolder = "D:\\BMR\\BACKUPSET";
};

// Full image of `rawPath`: dynamic with every block that holds a non-zero byte stored (bitmap all ones), or
// fixed with FixedBase.
void WriteFullImage(const std::string& rawPath, const std::string& imagePath, const ImageWriterOptions& options);

// Differencing image over `parentImage` holding the sectors in which `currentRaw` differs from `previousRaw`;
// the sectors it does not hold are stored as zeros, so only the bitmap makes them come from the parent.
void WriteDifferencingImage(const std::string& previousRaw, const std::string& currentRaw,
                            const std::string& parentImage, const std::string& imagePath,
                            const ImageWriterOptions& options);

// The file names of a chain of `versions` files in `folder`: Disk<N>.vhd, then Disk<N>_1.vhd, Disk<N>_2.vhd, ...
std::vector<std::string> ChainImagePaths(std::size_t versions, const std::string& folder, int diskIndex);

// The chain of `rawVersions` (oldest first) in `folder`: Disk<N>.vhd, then Disk<N>_1.vhd, Disk<N>_2.vhd, ...
// Returns the image paths in the same order; the last is the newest file, the one to open.
// Files of an earlier chain under these names are replaced.
std::vector<std::string> WriteImageChain(const std::vector<std::string>& rawVersions, const std::string& folder,
                                         int diskIndex, const ImageWriterOptions& options);
