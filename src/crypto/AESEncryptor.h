// AES in CBC mode through OpenSSL's EVP layer. The password (at most 32 characters) is stretched with
// PadPassword to the key length; the length of the result chooses the cipher: 16 AES-128, 24 AES-192, 32
// AES-256. Every final call re-arms the context with the same key and initialisation value, so that each message
// starts a fresh chain from the fixed value.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/EncryptionObject.h"
#include "crypto/EvpCipher.h"

class AESEncryptor : public EncryptionObject {
public:
    AESEncryptor();

    void Initialize(int cipherType) override;
    // Rounded up to a multiple of 16.
    int GetPaddedLength(int length) override;
    // Binary initialisation value, block padding off. Throws "Error invalid password " for a password over 32
    // characters or a padded key that is not 16, 24 or 32 characters long.
    void InitEncrypt(const std::string& password, int keyLength) override;
    int Encrypt(const unsigned char* input, int length, unsigned char* output, int& outLength) override;
    int FinalizeEncrypt(unsigned char* output, int& outLength) override;
    void InitDecrypt(const std::string& password, int keyLength) override;
    int Decrypt(const unsigned char* input, int length, unsigned char* output, int& outLength) override;
    int FinalizeDecrypt(unsigned char* output, int& outLength) override;
    void Release() override;
    // Text initialisation value, block padding off.
    void InitEncryptTextIV(const std::string& password, int keyLength) override;
    // Text initialisation value with the cipher's PKCS#7 padding left on: checked and removed by the final call.
    void InitDecryptTextIV(const std::string& password, int keyLength) override;

    // The effective key and its length in bytes (which chose the cipher).
    const std::string& EffectiveKey() const { return key_; }
    int EffectiveKeyLength() const { return static_cast<int>(key_.size()); }

private:
    void Setup(const std::string& password, int keyLength, bool encrypt, const std::array<std::uint8_t, 16>& iv,
               bool padding);
    void RearmAfterFinal();

    EvpCipher cipher_;
    std::string key_;
    const std::uint8_t* iv_ = nullptr;
};
