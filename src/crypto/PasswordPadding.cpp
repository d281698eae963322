/*
 * Returns the password with a run of padding characters appended, cut from the shared padding
 * string at the offset of the password's length.
 */
#include "crypto/PasswordPadding.h"

#include "crypto/StreamCipherConstants.h"

std::string PadPassword(const std::string& password, int keyLength) {
    const auto length = password.size();
    if (keyLength < 0 || length == static_cast<std::size_t>(keyLength)) {
        return password;
    }
    // For 30 characters and key length 24: 8 - 30 % 8 = 2 characters, taken from offsets 30 and
    // 31.
    const std::size_t wanted =
        length < static_cast<std::size_t>(keyLength) ? static_cast<std::size_t>(keyLength) - length : 8 - length % 8;
    const auto& padding = stream_cipher::kPasswordPadding;
    if (length >= padding.size()) {
        return password;
    }
    return password + std::string(padding.substr(length, wanted));
}
