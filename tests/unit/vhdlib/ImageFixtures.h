// Small image fixtures for the image library's tests: a private folder, raw disk versions, and edits of one
// metadata field at a time with the checksum made right again (or deliberately left wrong).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image-writer/ImageChainWriter.h"
#include "support/TempDir.h"
#include "vhdlib/VhdDynamicHeader.h"
#include "vhdlib/VhdFooter.h"

using Bytes = std::vector<std::uint8_t>;

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

// Deterministic disk contents of `size` bytes; blocks 2, 5, 8, ... are zero, so they stay unallocated.
Bytes PatternDisk(std::uint64_t size, std::uint32_t seed);

// Replaces `count` sectors from `firstSector` with bytes derived from `seed`.
void OverwriteSectors(Bytes& disk, std::uint64_t firstSector, std::uint64_t count, std::uint32_t seed);

// Edits the trailing footer of an image file (the checksum is recomputed unless `keepChecksum`).
void EditFooter(const std::string& image, const std::function<void(VhdFooter&)>& edit, bool keepChecksum = false);
// Edits the dynamic-disk header at offset 512 (same checksum rule).
void EditHeader(const std::string& image, const std::function<void(VhdDynamicHeader&)>& edit,
                bool keepChecksum = false);

// The file offset of the data of block `block` in the dynamic image `image` (its bitmap lies 512 bytes before).
std::uint64_t StoredBlockOffset(const std::string& image, std::uint32_t block, const wchar_t* password = nullptr);
// Overwrites bytes of a file in place.
void PatchBytes(const std::string& image, std::uint64_t offset, const Bytes& bytes);

ImageWriterOptions WriterOptions(std::uint8_t cipher, std::uint8_t compressionKind, std::uint8_t level,
                                 const std::u16string& password = u"Secret-9");

// Reads the whole virtual disk of the chain whose newest file is `image`.
Bytes ReadWholeDisk(const std::string& image, const wchar_t* password);

// The text of an exception message before its "_LINE_" part (the number there is the raising statement's).
std::string MessageHead(const std::string& message);

// Expects `call` to raise CCodeException with `code` and a message that begins with `text` before "_LINE_".
void ExpectCodeException(const std::function<void()>& call, std::int32_t code, const std::string& text);
