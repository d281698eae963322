// Keeps the process's memory out of core dumps: the console and its tools hold authorization codes, stream
// passwords, their encodings, session ids and derived keys in clear.
#pragma once

// Sets the core-file size limit to zero (soft and hard, inherited by programs started from here) and marks the
// process as not dumpable, which also covers a core_pattern pipe that ignores the size limit. Call first in main,
// before anything reads a secret.
void DisableCoreDumps();
