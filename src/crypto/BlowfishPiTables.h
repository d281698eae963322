// The initial Blowfish P-array and S-boxes: the fractional hexadecimal digits of pi, in order, eight digits to a
// word (P first, then S-box 0 to 3). The definitions are generated at build time by tablegen/, which computes pi.
#pragma once

#include <cstdint>

extern const std::uint32_t kBlowfishInitialP[18];
extern const std::uint32_t kBlowfishInitialS[4][256];
