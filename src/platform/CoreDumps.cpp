/*
 * Applies both core-dump barriers independently and prints each failure to stderr without
 * stopping, so one refused call leaves the other in force.
 */
#include "platform/CoreDumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>

void DisableCoreDumps() {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        std::perror("setrlimit(RLIMIT_CORE)");
    }
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        std::perror("prctl(PR_SET_DUMPABLE)");
    }
}
