// Blowfish as Bruce Schneier published it (16 rounds, tables from the hexadecimal digits of pi, the published key
// schedule), in ECB mode without IV. Each 8-byte block is read as two 32-bit words in little-endian byte order,
// the first word being the left half, and written back the same way: the backup server's convention, which
// differs from the big-endian blocks of the published test vectors.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "crypto/EncryptionObject.h"

class CBlowFish : public EncryptionObject {
public:
    void Initialize(int cipherType) override;
    // Rounded up to a multiple of 8.
    int GetPaddedLength(int length) override;
    // The key is the first `keyLength` bytes of the password as they are; keyLength must lie between 1 and the
    // password's length (std::out_of_range otherwise).
    void InitEncrypt(const std::string& password, int keyLength) override;
    // Encrypts into the padded length; the last block is padded with zero bytes. Result and `outLength`: the
    // padded length. `output` must hold GetPaddedLength(length) bytes.
    int Encrypt(const unsigned char* input, int length, unsigned char* output, int& outLength) override;
    int FinalizeEncrypt(unsigned char* output, int& outLength) override;
    void InitDecrypt(const std::string& password, int keyLength) override;
    // Deciphers the blocks covering `length` bytes and writes `length` bytes; padding is not removed. Result and
    // `outLength`: `length`. A trailing part block is deciphered from a zero-padded copy, so nothing outside the
    // given `length` bytes is read or written.
    int Decrypt(const unsigned char* input, int length, unsigned char* output, int& outLength) override;
    int FinalizeDecrypt(unsigned char* output, int& outLength) override;
    void Release() override;
    void InitEncryptTextIV(const std::string& password, int keyLength) override;
    void InitDecryptTextIV(const std::string& password, int keyLength) override;

    // One block in the cipher's word form (left, right), for the tests and the image tools.
    void EncryptBlock(std::uint32_t& left, std::uint32_t& right) const;
    void DecryptBlock(std::uint32_t& left, std::uint32_t& right) const;

private:
    struct Schedule {
        std::array<std::uint32_t, 18> p;
        std::array<std::array<std::uint32_t, 256>, 4> s;
    };
    std::uint32_t Feistel(std::uint32_t x) const;
    void SetKey(const std::string& password, int keyLength);
    const Schedule& Keyed() const;

    std::unique_ptr<Schedule> schedule_;
};
