/*
 * Setup turns the password into a key for the chosen cipher type and builds a State: an OpenSSL
 * decrypting context for triple DES and AES, or one enciphered 8-byte value for Blowfish. Decrypt
 * then switches on type_ and processes the region in place. Setup starts with Reset and installs
 * the new State only after every step has succeeded, so a failed Setup leaves the cipher at
 * VhdCipherNone, and Decrypt then leaves the data as it is.
 */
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

// One deleter with two overloads serves both unique_ptr aliases, so every exit from MakeContext
// frees whatever was allocated.
struct CipherDeleter {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherDeleter>;
using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// A context without padding for `name`, keyed with `key`; null on failure.
CipherContextPtr MakeContext(const char* name, const std::uint8_t* key, int keyLength, bool encrypt) {
    CipherPtr cipher(EVP_CIPHER_fetch(CipherLibraryContext(), name, nullptr));
    CipherContextPtr ctx(EVP_CIPHER_CTX_new());
    // The order matters: the cipher is set first with no key, then the key length is changed, and
    // only then is the key given. A -1 direction keeps the encrypt flag from the first call.
    // Padding is turned off so that an update over whole blocks returns exactly as many bytes as
    // it was given.
    if (!cipher || !ctx ||
        EVP_CipherInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(ctx.get(), keyLength) != 1 ||
        EVP_CipherInit_ex2(ctx.get(), nullptr, key, nullptr, -1, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        return nullptr;
    }
    return ctx;
}

// Succeeds only when the library returned exactly `length` bytes, which needs padding off and
// `length` a whole number of blocks.
bool Run(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
    int produced = 0;
    return EVP_CipherUpdate(ctx, out, &produced, in, static_cast<int>(length)) == 1 &&
           static_cast<std::size_t>(produced) == length;
}

// The initialisation value is one byte repeated, so XOR with it works 8 bytes at a time for every cipher.
static_assert(std::all_of(kImageCipherIv.begin(), kImageCipherIv.end(),
                          [](std::uint8_t b) { return b == kImageCipherIvByte; }));

// XOR of every 8-byte unit of the region (a multiple of 8 bytes long) with the same 8 bytes.
void XorUnits(std::uint8_t* data, std::size_t length, const std::uint8_t* with) {
    // Copying through memcpy avoids unaligned 8-byte loads. The byte order does not matter because
    // the pattern and the data are loaded the same way. Callers pass a length that is a multiple
    // of 8.
    std::uint64_t pattern = 0;
    std::memcpy(&pattern, with, sizeof pattern);
    for (std::size_t at = 0; at < length; at += 8) {
        std::uint64_t unit = 0;
        std::memcpy(&unit, data + at, sizeof unit);
        unit ^= pattern;
        std::memcpy(data + at, &unit, sizeof unit);
    }
}

}  // namespace

// For Blowfish, decrypt stays null and only keystream is used. For the other ciphers, keystream
// stays zero.
struct ImageCipher::State {
    CipherContextPtr decrypt;                 // 3DES (ECB) or AES (CBC) decryption
    std::array<std::uint8_t, 8> keystream{};  // Blowfish: E(IV)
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
    // For example, "ab" gives P = 61 00 62 00.
    const std::vector<std::uint8_t> p = Utf16LeBytes(password);
    auto state = std::make_unique<State>();
    switch (cipherType) {
        case VhdCipherBlowfish: {
            // "ab" gives a 5-byte key: 61 00 62 00 00. A 20-character password gives 40 bytes, of
            // which 32 are kept, plus the zero byte: 33 bytes.
            std::vector<std::uint8_t> key(p.begin(),
                                          p.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(p.size(), 32)));
            key.push_back(0);
            CipherContextPtr bf = MakeContext("BF-ECB", key.data(), static_cast<int>(key.size()), true);
            // Blowfish is enciphered only once, here, in the encrypt direction. The context is
            // then dropped, because each unit needs only an XOR with E(IV).
            if (!bf || !Run(bf.get(), kImageCipherIv.data(), state->keystream.data(), 8)) {
                return false;
            }
            break;
        }
        case VhdCipherTripleDes: {
            std::array<std::uint8_t, 24> key{};
            // "ab" gives 61 00 62 00 followed by 20 zero bytes.
            std::copy_n(p.begin(), std::min<std::size_t>(p.size(), key.size()), key.begin());
            state->decrypt = MakeContext("DES-EDE3-ECB", key.data(), static_cast<int>(key.size()), false);
            break;
        }
        case VhdCipherAes128:
        case VhdCipherAes192:
        case VhdCipherAes256: {
            std::array<std::uint8_t, 32> key{};
            std::memcpy(key.data(), kImageAesKeyFill, key.size());
            const std::size_t characters = password.size();
            // For 10 characters, all 20 bytes of P are copied. For 20 characters, only 20 of the
            // 40 bytes are copied, which is the first 10 characters. For 40 characters, 32 bytes
            // are copied.
            const std::size_t copied = std::min<std::size_t>(characters <= 16 ? p.size() : characters, key.size());
            std::copy_n(p.begin(), copied, key.begin());
            // Ci = E(Pi ^ Ci-1 ^ V) is CBC with a zero starting vector over units whose V was added
            // before: deciphering is CBC, then V taken away again from every unit but the first.
            static constexpr const char* kNames[] = {"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"};
            // Gives 16, 24 and 32 for the three AES types, matching the kNames index. Only the
            // first keyLength bytes of the 32-byte buffer are used as the key.
            const int keyLength = 16 + 8 * (cipherType - VhdCipherAes128);
            state->decrypt = MakeContext(kNames[cipherType - VhdCipherAes128], key.data(), keyLength, false);
            break;
        }
        default:
            return false;
    }
    // Blowfish keeps no context, and its failure has already returned above.
    if (cipherType != VhdCipherBlowfish && !state->decrypt) {
        return false;
    }
    type_ = cipherType;
    state_ = std::move(state);
    return true;
}

void ImageCipher::Decrypt(std::uint8_t* data, std::size_t length) {
    switch (type_) {
        case VhdCipherBlowfish:
            XorUnits(data, length / 8 * 8, state_->keystream.data());
            break;
        case VhdCipherTripleDes: {
            const std::size_t whole = length / 8 * 8;
            // Each unit was stored as E(P ^ IV), so ECB decryption followed by an XOR with the IV
            // gives P.
            Run(state_->decrypt.get(), data, data, whole);
            XorUnits(data, whole, kImageCipherIv.data());
            break;
        }
        case VhdCipherAes128:
        case VhdCipherAes192:
        case VhdCipherAes256: {
            const std::size_t whole = length / 16 * 16;
            // Without this check, a region shorter than 16 bytes would make whole - 16 wrap around
            // below.
            if (whole == 0) {
                break;
            }
            static constexpr std::uint8_t kZeroVector[16] = {};
            EVP_CIPHER_CTX* ctx = state_->decrypt.get();
            // The vector is reset to zero on every call, so each region restarts the chain at its
            // first unit. CBC gives D(Ci) ^ Ci-1 = Pi ^ V for later units and D(C0) = P0 for the
            // first. For a 512-byte region, units 1 to 31 then have V removed.
            if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, kZeroVector, -1, nullptr) == 1 &&
                Run(ctx, data, data, whole)) {
                XorUnits(data + 16, whole - 16, kImageCipherIv.data());
            }
            break;
        }
        default:
            break;
    }
}
