/*
 * Encrypts stored image blocks in place with one OpenSSL cipher context that the constructor sets
 * up once. The constructor maps the cipher type to an OpenSSL cipher name and turns the UTF-16
 * password into key bytes. It then fixes the cipher, key length and key, and turns padding off.
 * Encrypt restarts per unit for Blowfish and triple DES, uses the chained form for AES, and does
 * nothing for VhdCipherNone.
 */
#include "image-writer/ImageBlockEncryptor.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

#include "vhdlib/CipherLibraryContext.h"
#include "vhdlib/VhdConstants.h"

namespace {

// The key bytes of each cipher type from the password's UTF-16 little-endian bytes.
std::vector<std::uint8_t> KeyBytes(std::uint8_t type, const std::u16string& password) {
    // Each UTF-16 unit becomes two bytes, low byte first, so a password of n units gives 2n bytes.
    std::vector<std::uint8_t> p;
    for (const char16_t unit : password) {
        p.push_back(static_cast<std::uint8_t>(unit));
        p.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    if (type == VhdCipherBlowfish) {
        // At most 32 password bytes are kept, then the zero byte, so the Blowfish key is 1 to 33
        // bytes long.
        p.resize(std::min<std::size_t>(p.size(), 32));
        p.push_back(0);  // the key ends with one zero byte
        return p;
    }
    if (type == VhdCipherTripleDes) {
        // Shorter passwords are padded with zeros and longer ones cut, giving the 24 bytes of a
        // three-key DES key.
        p.resize(24, 0);
        return p;
    }
    // AES: the fill pattern, overwritten from its start by 2n bytes (n <= 16) or n bytes (n > 16).
    std::vector<std::uint8_t> key(kImageAesKeyFill, kImageAesKeyFill + 32);
    // Example: 5 units give take = 10 bytes; 20 units give take = 20, only the first 20 of the 40
    // bytes; 40 units give take = 32. The resize below then keeps only the start of the key for
    // AES-128 or AES-192.
    const std::size_t take = std::min<std::size_t>(password.size() > 16 ? password.size() : p.size(), 32);
    std::copy_n(p.begin(), take, key.begin());
    key.resize(type == VhdCipherAes128 ? 16 : type == VhdCipherAes192 ? 24 : 32);
    return key;
}

const char* CipherName(std::uint8_t type) {
    switch (type) {
        case VhdCipherBlowfish:
            return "BF-CFB";
        case VhdCipherTripleDes:
            return "DES-EDE3-CBC";
        case VhdCipherAes128:
            return "AES-128-CBC";
        case VhdCipherAes192:
            return "AES-192-CBC";
        case VhdCipherAes256:
            return "AES-256-CBC";
        default:
            return nullptr;
    }
}

}  // namespace

ImageBlockEncryptor::ImageBlockEncryptor(std::uint8_t cipherType, const std::u16string& password) : type_(cipherType) {
    if (type_ == VhdCipherNone) {
        return;
    }
    const char* name = CipherName(type_);
    EVP_CIPHER* cipher = name ? EVP_CIPHER_fetch(CipherLibraryContext(), name, nullptr) : nullptr;
    ctx_ = EVP_CIPHER_CTX_new();
    const std::vector<std::uint8_t> key = KeyBytes(type_, password);
    // The key length is set between the two init calls because it must come after the cipher
    // choice and before the key. With padding off, EncryptUpdate returns exactly the bytes it is
    // given. An unknown type, a failed fetch or any failed step lands in the throw.
    const bool ready = cipher && ctx_ && EVP_EncryptInit_ex2(ctx_, cipher, nullptr, nullptr, nullptr) == 1 &&
                       EVP_CIPHER_CTX_set_key_length(ctx_, static_cast<int>(key.size())) == 1 &&
                       EVP_EncryptInit_ex2(ctx_, nullptr, key.data(), nullptr, nullptr) == 1 &&
                       EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
    EVP_CIPHER_free(cipher);
    if (!ready) {
        EVP_CIPHER_CTX_free(ctx_);
        throw std::runtime_error("cipher type " + std::to_string(cipherType) + " cannot be set up");
    }
}

ImageBlockEncryptor::~ImageBlockEncryptor() {
    // For VhdCipherNone ctx_ stays null, and freeing a null context does nothing.
    EVP_CIPHER_CTX_free(ctx_);
}

void ImageBlockEncryptor::Encrypt(std::uint8_t* data, std::size_t length) {
    switch (type_) {
        case VhdCipherBlowfish:
        case VhdCipherTripleDes:
            EncryptUnitsAfresh(data, length, 8);
            break;
        case VhdCipherNone:
            break;
        default:
            EncryptAesChain(data, length);
            break;
    }
}

void ImageBlockEncryptor::EncryptUnitsAfresh(std::uint8_t* data, std::size_t length, std::size_t unit) {
    for (std::size_t at = 0; at + unit <= length; at += unit) {
        int produced = 0;
        // Reloading the IV before each unit makes every unit independent of the one before it; a
        // trailing part shorter than unit is left as it is.
        if (EVP_EncryptInit_ex2(ctx_, nullptr, nullptr, kImageCipherIv.data(), nullptr) != 1 ||
            EVP_EncryptUpdate(ctx_, data + at, &produced, data + at, static_cast<int>(unit)) != 1) {
            throw std::runtime_error("encryption failed");
        }
    }
}

void ImageBlockEncryptor::EncryptAesChain(std::uint8_t* data, std::size_t length) {
    const std::size_t whole = length / 16 * 16;
    // Bytes from 16 up to the last whole AES block are XORed with the IV byte before a single CBC
    // pass, which yields Ci = E(Pi ^ Ci-1 ^ V). Example: for length 40, bytes 16 to 31 are XORed,
    // 32 bytes are encrypted and the last 8 stay plain.
    for (std::size_t at = 16; at < whole; ++at) {
        data[at] ^= kImageCipherIvByte;
    }
    static constexpr std::uint8_t kZeroVector[16] = {};
    int produced = 0;
    if (whole > 0 && (EVP_EncryptInit_ex2(ctx_, nullptr, nullptr, kZeroVector, nullptr) != 1 ||
                      EVP_EncryptUpdate(ctx_, data, &produced, data, static_cast<int>(whole)) != 1)) {
        throw std::runtime_error("encryption failed");
    }
}
