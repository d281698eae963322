// A block of an image chain file whose data is lost: its payload does not decompress, or its record lies past the
// end of its file. Reading it raises ReadFileError; in salvage mode it reads as zeros and is recorded as this.
#pragma once

#include <cstdint>
#include <string>

struct DamagedBlock {
    std::string File;     // the chain file, as opened
    std::uint32_t Block;  // its block number (the table's index, from 0)
    std::string Text;     // "Block N of FILE does not decompress." or "Block N of FILE lies past the end of the file."
};
