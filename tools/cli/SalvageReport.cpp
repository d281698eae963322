/*
 * Lists the salvaged blocks on stderr and maps whether there were any to the exit status.
 */
#include "cli/SalvageReport.h"

#include <cstdio>

int ReportSalvagedBlocks(const std::vector<DamagedBlock>& damaged) {
    if (damaged.empty()) {
        return 0;
    }
    for (const DamagedBlock& block : damaged) {
        std::fprintf(stderr, "%s\n", block.Text.c_str());
    }
    // The count line agrees in number: 1 gives "1 damaged block was", 2 gives "2 damaged blocks
    // were".
    std::fprintf(stderr, "%zu damaged block%s written as zeros.\n", damaged.size(),
                 damaged.size() == 1 ? " was" : "s were");
    return 3;
}
