// Finding and opening the files of an image chain: the parent a differencing file names, the walk from the
// newest file down to its base, and opening one chain file.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The parent that a differencing file names: the Parent Unicode Name when a file exists there, else the file of
// that name in the child's own folder (the backup server records paths of the machine that wrote the chain, such
// as D:\BACKUP\SET\Disk0.vhd). When the child records a Parent Unique Id, the first of the two whose Unique Id
// matches it; when files exist but neither matches, IncorrectImageError naming the file found and the child.
// When neither exists, the path in the child's folder: opening it reports the missing parent. None when the
// child is not a regular differencing file or names no parent.
std::optional<std::string> FindParentPath(const std::string& childPath);

// The paths of the chain, newest first (the first of the two walks that open a chain), refusing a file that names
// itself or an earlier file of the chain as parent, and chains of more than kVhdMaxChainLength files.
std::vector<std::string> WalkChain(const std::string& newest);

// Opens one file of the chain (for reading and writing when `writable`); raises CreateFileError when it cannot
// or when the path is not a regular file (a FIFO, a folder or a device).
int OpenImageFile(const std::string& path, bool writable);
