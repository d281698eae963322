// The framing of every message on a connection to or from the backup server: four ASCII decimal digits with
// leading zeros giving the length of the rest (1 to 9999), then a three-character code and the payload.
#pragma once

#include <string_view>

namespace framing {

inline constexpr int kLengthFieldSize = 4;
inline constexpr int kCodeSize = 3;
inline constexpr int kMaxMessageLength = 9999;
// Data bytes of one "106" chunk; the chunk message is then 7203 bytes long.
inline constexpr int kMaxChunkData = 7200;

inline constexpr std::string_view kDataChunkCode = "106";
inline constexpr std::string_view kKeepAliveCode = "999";
inline constexpr std::string_view kReconnectRequestCode = "69A";
inline constexpr std::string_view kReconnectAckCode = "692";

// The keep-alive message: the length field for 3 and the code "999".
inline constexpr std::string_view kKeepAliveMessage = "0003999";

// Writes `length` (0..9999) as four digits with leading zeros.
inline void WriteLengthField(char* out, int length) {
    for (int i = kLengthFieldSize - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + length % 10);
        length /= 10;
    }
}

}  // namespace framing
