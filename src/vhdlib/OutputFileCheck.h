// The check made before the console creates an output file from an image chain (a merged VHD, a flat VMDK and
// its descriptor, a virtual disk written out as a file). Creating an output truncates it, so it must never be a
// file of the chain being read, under whatever name or link it is given. An output that exists must be a regular
// file: a device is a restore target, written only through the restore and its target checks, and a FIFO or a
// folder is no place for an image.
#pragma once

#include <string>

class CVHDFile;

// Why `output` may not be created while `chain` is open: a sentence for the operator, or empty when it may.
// The output is refused when it is the same file (device and inode, links followed) as a file of the chain, or
// when it exists and is not a regular file.
std::string OutputFileRefusal(const std::string& output, const CVHDFile& chain);
