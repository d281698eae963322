#include "vhdlib/ImageCipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "vhdlib/CipherLibraryContext.h"
#include "vhdlib/ImagePassword.h"
#include "vhdlib/VhdConstants.h"

namespace {

struct CipherDeleter {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherDeleter>;
using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// An ECB context without padding for `name`, keyed with `key`; null on failure.
CipherContextPtr MakeEcbContext(const char* name, const std::uint8_t* key, int keyLength, bool encrypt) {
    CipherPtr cipher(EVP_CIPHER_fetch(CipherLibraryContext(), name, nullptr));
    CipherContextPtr ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx ||
        EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx.get(), keyLength) != 1 ||
        EVP_CipherInit_ex2(ctx.get(), nullptr, key, nullptr, -1, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        return nullptr;
    }
    return ctx;
}

bool RunEcb(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
    int produced = 0;
    return EVP_CipherUpdate(ctx, out, &produced, in, static_cast<int>(length)) == 1 &&
           static_cast<std::size_t>(produced) == length;
}

void XorUnit(std::uint8_t* target, const std::uint8_t* with, std::size_t unit) {
    for (std::size_t i = 0; i < unit; ++i) {
        target[i] ^= with[i];
    }
}

}  // namespace

struct ImageCipher::State {
    CipherContextPtr ecb;                     // 3DES or AES decryption
    std::array<std::uint8_t, 8> keystream{};  // Blowfish: E(IV)
    std::vector<std::uint8_t> scratch;        // AES: the deciphered units before the chaining XOR
};

ImageCipher::ImageCipher() = default;
ImageCipher::~ImageCipher() = default;

void ImageCipher::Reset() {
    type_ = VhdCipherNone;
    state_.reset();
}

bool ImageCipher::Setup(std::uint8_t cipherType, const std::u16string& password) {
    Reset();
    if (cipherType == VhdCipherNone) {
        return true;
    }
    const std::vector<std::uint8_t> p = Utf16LeBytes(password);
    auto state = std::make_unique<State>();
    switch (cipherType) {
        case VhdCipherBlowfish: {
            std::vector<std::uint8_t> key(p.begin(),
                                          p.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(p.size(), 32)));
            key.push_back(0);
            CipherContextPtr bf = MakeEcbContext("BF-ECB", key.data(), static_cast<int>(key.size()), true);
            if (!bf || !RunEcb(bf.get(), kImageCipherIv.data(), state->keystream.data(), 8)) {
                return false;
            }
            break;
        }
        case VhdCipherTripleDes: {
            std::array<std::uint8_t, 24> key{};
            std::copy_n(p.begin(), std::min<std::size_t>(p.size(), key.size()), key.begin());
            state->ecb = MakeEcbContext("DES-EDE3-ECB", key.data(), static_cast<int>(key.size()), false);
            break;
        }
        case VhdCipherAes128:
        case VhdCipherAes192:
        case VhdCipherAes256: {
            std::array<std::uint8_t, 32> key{};
            std::memcpy(key.data(), kImageAesKeyFill, key.size());
            const std::size_t characters = password.size();
            const std::size_t copied = std::min<std::size_t>(characters <= 16 ? p.size() : characters, key.size());
            std::copy_n(p.begin(), copied, key.begin());
            static constexpr const char* kNames[] = {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB"};
            const int keyLength = 16 + 8 * (cipherType - VhdCipherAes128);
            state->ecb = MakeEcbContext(kNames[cipherType - VhdCipherAes128], key.data(), keyLength, false);
            break;
        }
        default:
            return false;
    }
    if (cipherType != VhdCipherBlowfish && !state->ecb) {
        return false;
    }
    type_ = cipherType;
    state_ = std::move(state);
    return true;
}

void ImageCipher::Decrypt(std::uint8_t* data, std::size_t length) {
    switch (type_) {
        case VhdCipherBlowfish:
            for (std::size_t at = 0; at + 8 <= length; at += 8) {
                XorUnit(data + at, state_->keystream.data(), 8);
            }
            break;
        case VhdCipherTripleDes: {
            const std::size_t whole = length / 8 * 8;
            RunEcb(state_->ecb.get(), data, data, whole);
            for (std::size_t at = 0; at < whole; at += 8) {
                XorUnit(data + at, kImageCipherIv.data(), 8);
            }
            break;
        }
        case VhdCipherAes128:
        case VhdCipherAes192:
        case VhdCipherAes256: {
            const std::size_t whole = length / 16 * 16;
            if (whole == 0) {
                break;
            }
            state_->scratch.resize(std::max(state_->scratch.size(), whole));
            std::uint8_t* plain = state_->scratch.data();
            RunEcb(state_->ecb.get(), data, plain, whole);
            for (std::size_t at = 16; at < whole; at += 16) {
                XorUnit(plain + at, data + at - 16, 16);
                XorUnit(plain + at, kImageCipherIv.data(), 16);
            }
            std::memcpy(data, plain, whole);
            break;
        }
        default:
            break;
    }
}
