// Reads the metadata of one open image file into its ChainFile: the footer from the last 512 bytes, and for
// dynamic and differencing files the dynamic-disk header at the footer's Data Offset and the block allocation
// table. Every number that places or sizes something is checked against the file before it is used.
#pragma once

#include "vhdlib/ChainFile.h"

// Raises ReadFileError (2) for failed reads and IncorrectImageError (6) for a bad checksum, cookie, disk type,
// a header or table outside the file, a Block Size other than 524,288, or a table that does not cover the disk.
void ReadImageData(ChainFile& file);
