// Encryption of stored blocks, written from the format's definition in the encrypting direction and kept apart
// from the library's decryption, so that a round trip checks both:
//  Blowfish: each 8-byte unit is Blowfish-CFB64 started afresh from the initialisation value;
//  triple DES: each 8-byte unit is DES-EDE3-CBC started afresh from the initialisation value;
//  AES: C0 = E(P0), Ci = E(Pi ^ Ci-1 ^ V), which is CBC from a zero vector over P0, P1 ^ V, P2 ^ V, ...
// Only whole units are encrypted; a shorter remainder stays plain.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ImageBlockEncryptor {
public:
    // Raises std::runtime_error when the cipher cannot be set up.
    ImageBlockEncryptor(std::uint8_t cipherType, const std::u16string& password);
    ~ImageBlockEncryptor();
    ImageBlockEncryptor(const ImageBlockEncryptor&) = delete;
    ImageBlockEncryptor& operator=(const ImageBlockEncryptor&) = delete;

    void Encrypt(std::uint8_t* data, std::size_t length);

private:
    void EncryptUnitsAfresh(std::uint8_t* data, std::size_t length, std::size_t unit);
    void EncryptAesChain(std::uint8_t* data, std::size_t length);

    std::uint8_t type_;
    EVP_CIPHER_CTX* ctx_ = nullptr;
};
