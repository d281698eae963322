/*
 * Implements the encryption object with triple DES. InitEncrypt or InitDecrypt turn the password
 * into a 24-byte key and set up the shared EVP context. After that, Encrypt or Decrypt and the
 * matching finalize call forward to the context with the same direction, and Release resets it.
 */
#include "crypto/TripleDESEncryptor.h"

#include <algorithm>
#include <array>

#include <openssl/evp.h>

#include "crypto/PasswordPadding.h"
#include "crypto/StreamCipherConstants.h"

namespace {

constexpr std::size_t kMaxPasswordLength = 32;
// Three 8-byte DES keys.
constexpr std::size_t kKeyBytes = 24;

}  // namespace

TripleDESEncryptor::TripleDESEncryptor()
    : cipher_({"Error while updating encr data", "Error while updating decr data", "Error while finalizing encr data",
               "Error while finalizing decr data"}) {}

void TripleDESEncryptor::Initialize(int /*cipherType*/) {}

int TripleDESEncryptor::GetPaddedLength(int length) {
    // For example, 13 rounds up to (13 + 7) / 8 * 8 = 16; the data must fill whole blocks because
    // the cipher adds no padding.
    return (length + 7) / 8 * 8;
}

void TripleDESEncryptor::Setup(const std::string& password, int keyLength, bool encrypt) {
    if (password.size() > kMaxPasswordLength) {
        throw std::string("Error invalid password ");
    }
    // A password of exactly the key length is used as given; "secret" with key length 24 gains the
    // 18 padding characters from offset 6.
    const std::string padded =
        password.size() == static_cast<std::size_t>(keyLength) ? password : PadPassword(password, keyLength);
    std::array<unsigned char, kKeyBytes> key{};
    std::copy_n(padded.begin(), std::min(padded.size(), kKeyBytes), key.begin());
    // The IV is passed only because the set-up takes one; with padding off, FinalizeEncrypt and
    // FinalizeDecrypt fail unless whole 8-byte blocks went through.
    cipher_.Setup(EVP_des_ede3(), encrypt, keyLength, false, key.data(), stream_cipher::kTripleDesIv.data());
}

void TripleDESEncryptor::InitEncrypt(const std::string& password, int keyLength) {
    Setup(password, keyLength, true);
}

void TripleDESEncryptor::InitDecrypt(const std::string& password, int keyLength) {
    Setup(password, keyLength, false);
}

// The flag passed here picks the EVP encrypt or decrypt update function; it matches the direction
// of InitEncrypt.
int TripleDESEncryptor::Encrypt(const unsigned char* input, int length, unsigned char* output, int& outLength) {
    return cipher_.Update(input, length, output, outLength, true);
}

int TripleDESEncryptor::Decrypt(const unsigned char* input, int length, unsigned char* output, int& outLength) {
    return cipher_.Update(input, length, output, outLength, false);
}

int TripleDESEncryptor::FinalizeEncrypt(unsigned char* output, int& outLength) {
    return cipher_.Final(output, outLength, true);
}

int TripleDESEncryptor::FinalizeDecrypt(unsigned char* output, int& outLength) {
    return cipher_.Final(output, outLength, false);
}

void TripleDESEncryptor::Release() {
    cipher_.Release();
}

void TripleDESEncryptor::InitEncryptTextIV(const std::string& /*password*/, int /*keyLength*/) {}

void TripleDESEncryptor::InitDecryptTextIV(const std::string& /*password*/, int /*keyLength*/) {}
