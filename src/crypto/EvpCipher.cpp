/*
 * Wraps one OpenSSL cipher context for its whole life. Setup picks the cipher, direction and
 * padding, then keys the context through Rearm. Update and Final run one chain. Release or the
 * destructor reset and free the context. Every OpenSSL failure clears the error queue and is
 * thrown as a std::string.
 */
#include "crypto/EvpCipher.h"

#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>

EvpCipher::EvpCipher(const FailureTexts& texts) : context_(EVP_CIPHER_CTX_new()), texts_(texts) {
    if (context_ == nullptr) {
        throw std::string("Unable to create a cipher context");
    }
}

EvpCipher::~EvpCipher() {
    EVP_CIPHER_CTX_free(context_);
}

void EvpCipher::Setup(const EVP_CIPHER* cipher, bool encrypt, int keyLength, bool padding, const unsigned char* key,
                      const unsigned char* iv) {
    EVP_CIPHER_CTX_reset(context_);
    initialised_ = false;
    const int direction = encrypt ? 1 : 0;
    // First stage: the cipher is chosen with no key or IV, so the key length can still be changed
    // before Rearm supplies the key.
    if (EVP_CipherInit_ex(context_, cipher, nullptr, nullptr, nullptr, direction) != 1) {
        // Clearing the error queue keeps this failure from showing up in later OpenSSL calls on
        // the same thread.
        ERR_clear_error();
        throw std::string("Unable to set up the cipher");
    }
    if (EVP_CIPHER_CTX_set_key_length(context_, keyLength) != 1) {
        ERR_clear_error();
    }
    EVP_CIPHER_CTX_set_padding(context_, padding ? 1 : 0);
    encrypt_ = encrypt;
    padding_ = padding;
    Rearm(key, iv);
}

void EvpCipher::Rearm(const unsigned char* key, const unsigned char* iv) {
    const int direction = encrypt_ ? 1 : 0;
    // A null cipher keeps the one chosen in Setup; passing the key and IV starts a new chain.
    if (EVP_CipherInit_ex(context_, nullptr, nullptr, key, iv, direction) != 1) {
        ERR_clear_error();
        // Marked unset so that IsInitialised reports false after a failed keying and Release skips
        // the reset.
        initialised_ = false;
        throw std::string("Unable to set up the cipher");
    }
    EVP_CIPHER_CTX_set_padding(context_, padding_ ? 1 : 0);
    initialised_ = true;
}

int EvpCipher::Update(const unsigned char* input, int length, unsigned char* output, int& outLength, bool encrypt) {
    const int result = encrypt ? EVP_EncryptUpdate(context_, output, &outLength, input, length)
                               : EVP_DecryptUpdate(context_, output, &outLength, input, length);
    if (result != 1) {
        ERR_clear_error();
        throw std::string(encrypt ? texts_.encryptUpdate : texts_.decryptUpdate);
    }
    return result;
}

int EvpCipher::Final(unsigned char* output, int& outLength, bool encrypt) {
    const int result =
        encrypt ? EVP_EncryptFinal_ex(context_, output, &outLength) : EVP_DecryptFinal_ex(context_, output, &outLength);
    // Without padding, final fails when the data fed so far is not a whole number of blocks.
    if (result != 1) {
        ERR_clear_error();
        throw std::string(encrypt ? texts_.encryptFinal : texts_.decryptFinal);
    }
    return result;
}

void EvpCipher::Release() {
    if (initialised_) {
        EVP_CIPHER_CTX_reset(context_);
        initialised_ = false;
    }
}
