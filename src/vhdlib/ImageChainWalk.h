// Finding and opening the files of an image chain: the parent a differencing file names, the walk from the
// newest file down to its base, and opening one chain file.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The parent that a differencing file names: the Parent Unicode Name when a file exists there, else the file of
// that name in the child's own folder (the backup server records paths of the machine that wrote the chain, such
// as D:\BACKUP\SET\Disk0.vhd), else what its "W2ru" locator gives relative to the child's folder, else its "W2ku"
// locator's path as it stands or by file name in the child's folder (other tools' images). When the child
// records a Parent Unique Id, the first of these whose Unique Id matches it; when files exist but none matches,
// IncorrectImageError naming the file found and the child. When none exists, the name's path in the child's
// folder: opening it reports the missing parent. None when the child is not a regular differencing file;
// IncorrectImageError when it names no parent at all.
std::optional<std::string> FindParentPath(const std::string& childPath);

// The paths of the chain, newest first (the first of the two walks that open a chain), refusing a file that names
// itself or an earlier file of the chain as parent, and chains of more than kVhdMaxChainLength files.
std::vector<std::string> WalkChain(const std::string& newest);

// Opens one file of the chain (for reading and writing when `writable`); raises CreateFileError when it cannot
// or when the path is not a regular file (a FIFO, a folder or a device).
int OpenImageFile(const std::string& path, bool writable);
