// The check made before the console creates an output file from an image chain (a merged VHD, a flat VMDK and
// its descriptor, a virtual disk written out as a file). Creating an output truncates it, so it must never be a
// file of the chain being read, under whatever name or link it is given. An output that exists must be a regular
// file: a device is a restore target, written only through the restore and its target checks, and a FIFO or a
// folder is no place for an image.
#pragma once

#include <string>
#include <vector>

class CVHDFile;

// Why `output` may not be created while `chain` is open: a sentence for the operator, or empty when it may.
// The output is refused when it is the same file (device and inode, links followed) as a file of the chain, or
// when it exists and is not a regular file.
std::string OutputFileRefusal(const std::string& output, const CVHDFile& chain);

// The files an operation has created from an image chain, removed again when the operation does not complete
// (a failure, an exception, a stop): a half-written merged VHD, flat VMDK or raw disk would look like a whole one.
// Only files the operation itself created (or replaced, having passed the check above) may be added.
class IncompleteOutputs {
public:
    IncompleteOutputs() = default;
    ~IncompleteOutputs();
    IncompleteOutputs(const IncompleteOutputs&) = delete;
    IncompleteOutputs& operator=(const IncompleteOutputs&) = delete;

    void Add(const std::string& path) { paths_.push_back(path); }
    // The operation completed: its files stay.
    void Keep() { paths_.clear(); }

private:
    std::vector<std::string> paths_;
};
