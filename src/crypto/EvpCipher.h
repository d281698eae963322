// The OpenSSL EVP context shared by the triple DES and AES cipher objects: set-up with the block padding switched
// on or off, re-arming with the same key and IV, and update/final calls that throw the owner's failure texts.
#pragma once

#include <openssl/types.h>

class EvpCipher {
public:
    // The four failure texts of one cipher class.
    struct FailureTexts {
        const char* encryptUpdate;
        const char* decryptUpdate;
        const char* encryptFinal;
        const char* decryptFinal;
    };

    explicit EvpCipher(const FailureTexts& texts);
    ~EvpCipher();
    EvpCipher(const EvpCipher&) = delete;
    EvpCipher& operator=(const EvpCipher&) = delete;

    // Resets the context and sets it up for `cipher` in one direction. `keyLength` is asked of the cipher; a
    // cipher with a fixed key length refuses other values and the refusal is ignored (the key must then hold the
    // cipher's own key length).
    void Setup(const EVP_CIPHER* cipher, bool encrypt, int keyLength, bool padding, const unsigned char* key,
               const unsigned char* iv);
    // Starts a fresh chain with the cipher, direction and padding of the last Setup.
    void Rearm(const unsigned char* key, const unsigned char* iv);
    int Update(const unsigned char* input, int length, unsigned char* output, int& outLength, bool encrypt);
    int Final(unsigned char* output, int& outLength, bool encrypt);
    // Cleans up the context if it was set up.
    void Release();
    bool IsInitialised() const { return initialised_; }

private:
    EVP_CIPHER_CTX* context_;
    FailureTexts texts_;
    bool encrypt_ = false;
    bool padding_ = false;
    bool initialised_ = false;
};
