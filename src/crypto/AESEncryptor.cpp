/*
 * Adapts OpenSSL's AES-CBC to the EncryptionObject interface through an EvpCipher member. Every
 * Init method goes through Setup, which fits the password to a key, picks the AES variant from the
 * key's length, keys the context and keeps the key and initialisation value. The final calls use
 * that kept pair to re-key the context for the next message. Update calls are valid only between
 * an Init and Release.
 */
#include "crypto/AESEncryptor.h"

#include <openssl/evp.h>

#include "crypto/PasswordPadding.h"
#include "crypto/StreamCipherConstants.h"

namespace {

constexpr std::size_t kMaxPasswordLength = 32;
const char* const kInvalidPassword = "Error invalid password ";

}  // namespace

AESEncryptor::AESEncryptor()
    : cipher_({"Error while updating encrypted data", "Error while updating decrypted data",
               "Error while finalizing encrypted data", "Error while finalizing decrypted data"}) {}

// The type is ignored; the AES variant is chosen in Setup from the key length.
void AESEncryptor::Initialize(int /*cipherType*/) {}

int AESEncryptor::GetPaddedLength(int length) {
    // 0 stays 0, 16 stays 16 and 17 becomes 32.
    return (length + 15) / 16 * 16;
}

void AESEncryptor::Setup(const std::string& password, int keyLength, bool encrypt,
                         const std::array<std::uint8_t, 16>& iv, bool padding) {
    // Checked on the raw password, before any padding.
    if (password.size() > kMaxPasswordLength) {
        throw std::string(kInvalidPassword);
    }
    // The result's length, not `keyLength` itself, selects the cipher, so a PadPassword result of
    // another length can still throw below.
    std::string key =
        password.size() == static_cast<std::size_t>(keyLength) ? password : PadPassword(password, keyLength);
    const EVP_CIPHER* cipher = nullptr;
    switch (key.size()) {
        case 16:
            cipher = EVP_aes_128_cbc();
            break;
        case 24:
            cipher = EVP_aes_192_cbc();
            break;
        case 32:
            cipher = EVP_aes_256_cbc();
            break;
        default:
            // Any other length, for example 20, throws the same message as an overlong password.
            throw std::string(kInvalidPassword);
    }
    const int length = static_cast<int>(key.size());
    // key.data() is used before the move below, while `key` still owns its bytes.
    cipher_.Setup(cipher, encrypt, length, padding, reinterpret_cast<const unsigned char*>(key.data()), iv.data());
    // Kept because RearmAfterFinal re-keys after every final call.
    key_ = std::move(key);
    // This points into the array passed in, so the array must outlive the object; the Init methods
    // pass namespace-scope constants.
    iv_ = iv.data();
}

void AESEncryptor::InitEncrypt(const std::string& password, int keyLength) {
    Setup(password, keyLength, true, stream_cipher::kAesBinaryIv, false);
}

void AESEncryptor::InitDecrypt(const std::string& password, int keyLength) {
    Setup(password, keyLength, false, stream_cipher::kAesBinaryIv, false);
}

void AESEncryptor::InitEncryptTextIV(const std::string& password, int keyLength) {
    Setup(password, keyLength, true, stream_cipher::kAesTextIv, false);
}

void AESEncryptor::InitDecryptTextIV(const std::string& password, int keyLength) {
    // Only this variant enables padding, so the other three expect whole 16-byte blocks.
    Setup(password, keyLength, false, stream_cipher::kAesTextIv, true);
}

int AESEncryptor::Encrypt(const unsigned char* input, int length, unsigned char* output, int& outLength) {
    return cipher_.Update(input, length, output, outLength, true);
}

int AESEncryptor::Decrypt(const unsigned char* input, int length, unsigned char* output, int& outLength) {
    return cipher_.Update(input, length, output, outLength, false);
}

int AESEncryptor::FinalizeEncrypt(unsigned char* output, int& outLength) {
    const int result = cipher_.Final(output, outLength, true);
    // Re-arming makes the next message start a new chain from the same key and initialisation
    // value.
    RearmAfterFinal();
    return result;
}

int AESEncryptor::FinalizeDecrypt(unsigned char* output, int& outLength) {
    const int result = cipher_.Final(output, outLength, false);
    RearmAfterFinal();
    return result;
}

void AESEncryptor::RearmAfterFinal() {
    // Runs only when the context is still initialised.
    if (cipher_.IsInitialised()) {
        cipher_.Rearm(reinterpret_cast<const unsigned char*>(key_.data()), iv_);
    }
}

void AESEncryptor::Release() {
    // key_ and iv_ are left untouched; the next Setup replaces them.
    cipher_.Release();
}
