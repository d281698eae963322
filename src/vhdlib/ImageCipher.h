// Decryption of image blocks. The key material comes from the password's UTF-16 little-endian bytes P:
//  1 Blowfish: the first min(|P|, 32) bytes of P and one zero byte; every 8-byte unit is Blowfish-CFB64 started
//    afresh from the fixed initialisation value, i.e. XOR with the one enciphered value.
//  2 triple DES: 24 zero bytes with the first min(|P|, 24) bytes of P copied in; every 8-byte unit is CBC started
//    afresh, i.e. enciphered after XOR with the initialisation value.
//  3/4/5 AES-128/192/256: the fixed fill pattern with the first c bytes of P copied over it (c = |P| for up to 16
//    characters, else the character count); units chained as C0 = E(P0), Ci = E(Pi ^ Ci-1 ^ V).
// Only whole units are processed; a shorter remainder stays as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ImageCipher {
public:
    ImageCipher();
    ~ImageCipher();
    ImageCipher(const ImageCipher&) = delete;
    ImageCipher& operator=(const ImageCipher&) = delete;

    // Prepares the key schedules of `cipherType` (0 clears them). Returns false for an unknown type or when the
    // cipher library refuses the key.
    bool Setup(std::uint8_t cipherType, const std::u16string& password);
    void Reset();
    std::uint8_t Type() const { return type_; }

    // Decrypts the whole units of the region in place.
    void Decrypt(std::uint8_t* data, std::size_t length);

private:
    struct State;
    std::uint8_t type_ = 0;
    std::unique_ptr<State> state_;
};
