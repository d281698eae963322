// Three-key triple DES (encrypt-decrypt-encrypt) in ECB mode without block padding, through OpenSSL's EVP layer.
// The password (at most 32 characters) is stretched with PadPassword to the key length; the cipher's key is its
// first 24 bytes. The context is not re-armed after a final call: key the object again before the next message.
#pragma once

#include "crypto/EncryptionObject.h"
#include "crypto/EvpCipher.h"

class TripleDESEncryptor : public EncryptionObject {
public:
    TripleDESEncryptor();

    void Initialize(int cipherType) override;
    // Rounded up to a multiple of 8.
    int GetPaddedLength(int length) override;
    // Throws "Error invalid password " for a password over 32 characters. A padded password shorter than 24
    // bytes is completed with zero bytes.
    void InitEncrypt(const std::string& password, int keyLength) override;
    int Encrypt(const unsigned char* input, int length, unsigned char* output, int& outLength) override;
    int FinalizeEncrypt(unsigned char* output, int& outLength) override;
    void InitDecrypt(const std::string& password, int keyLength) override;
    int Decrypt(const unsigned char* input, int length, unsigned char* output, int& outLength) override;
    int FinalizeDecrypt(unsigned char* output, int& outLength) override;
    void Release() override;
    // Nothing: this cipher has no text initialisation value.
    void InitEncryptTextIV(const std::string& password, int keyLength) override;
    void InitDecryptTextIV(const std::string& password, int keyLength) override;

private:
    void Setup(const std::string& password, int keyLength, bool encrypt);

    EvpCipher cipher_;
};
