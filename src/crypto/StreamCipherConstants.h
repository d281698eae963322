// Values fixed between the console and the backup server for streamed data and passwords. The reference backup
// server, the image writer and the tests include this header too, so both ends always agree.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace stream_cipher {

// Stretches short passwords to a cipher's key length (PadPassword) and fills the stream key (DeflatorUtil).
inline constexpr std::string_view kPasswordPadding = "zmnbqweg:plokmijn$uhbygv`tfcrdx#eszwaqx$plmokn%ijuhbygt:";

// The 8-byte pattern of the binary initialisation values.
inline constexpr std::array<std::uint8_t, 8> kBinaryIvPattern = {0x3A, 0x91, 0x5E, 0xC4, 0x27, 0xB8, 0x6D, 0xF0};
// The 8-byte pattern of the text initialisation value (ASCII digits).
inline constexpr std::array<std::uint8_t, 8> kTextIvPattern = {'4', '0', '7', '2', '1', '8', '5', '3'};

// AES: each pattern written twice gives the 16-byte value.
constexpr std::array<std::uint8_t, 16> Doubled(const std::array<std::uint8_t, 8>& pattern) {
    std::array<std::uint8_t, 16> value{};
    for (std::size_t i = 0; i < 16; ++i) {
        value[i] = pattern[i % 8];
    }
    return value;
}
inline constexpr std::array<std::uint8_t, 16> kAesBinaryIv = Doubled(kBinaryIvPattern);
inline constexpr std::array<std::uint8_t, 16> kAesTextIv = Doubled(kTextIvPattern);
// Triple DES (its ECB mode does not use it, but it is handed to the cipher all the same).
inline constexpr std::array<std::uint8_t, 8> kTripleDesIv = kBinaryIvPattern;

// Password digit encoding: a character c (1..255) is sent as the group "3" followed by the three digits of
// (c - 1) * 3 + 100.
inline constexpr int kEncodingMultiplier = 3;
inline constexpr int kEncodingOffset = 100;

}  // namespace stream_cipher
