// The end of a command run with --salvage: the damaged blocks it wrote as zeros, listed for the operator.
#pragma once

#include <vector>

#include "vhdlib/DamagedBlock.h"

// Lists every damaged block on stderr; the exit status: 3 when there was any, 0 when there was none.
int ReportSalvagedBlocks(const std::vector<DamagedBlock>& damaged);
