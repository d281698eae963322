// CBlowFish against the published test vectors and against OpenSSL's Blowfish. OpenSSL's BF_encrypt works on
// two 32-bit words (left, right); our blocks hold those words little-endian, the published vectors big-endian.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "crypto/BlowFish.h"
#include "crypto/EncryptionObject.h"

namespace {

std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    // Reads two hex digits at a time. An odd trailing digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::uint32_t BigEndianWord(const unsigned char* b) {
    // Reads 4 bytes most significant first, the byte order of the published vectors.
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

std::uint32_t LittleEndianWord(const unsigned char* b) {
    // Reads 4 bytes least significant first, the layout CBlowFish's blocks use.
    return std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0];
}

void PutLittleEndian(std::uint32_t w, unsigned char* b) {
    // Inverse of LittleEndianWord: the lowest byte is stored first.
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<unsigned char>(w >> (8 * i));
    }
}

TEST(BlowFishTest, PublishedVectorsInTheServersByteOrder) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } const cases[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
    };
    for (const auto& c : cases) {
        const auto key = FromHex(c.key);
        const auto plain = FromHex(c.plain);
        const auto expected = FromHex(c.cipher);
        CBlowFish cipher;
        // The second argument is how many bytes of the password form the key; here that is all of
        // them.
        cipher.InitEncrypt(std::string(key.begin(), key.end()), static_cast<int>(key.size()));
        // The published big-endian block, as the server's little-endian words.
        unsigned char block[8];
        // Each half of the published block is read big-endian and stored little-endian, so the
        // cipher sees the same two words as the published algorithm.
        PutLittleEndian(BigEndianWord(plain.data()), block);
        PutLittleEndian(BigEndianWord(plain.data() + 4), block + 4);
        int outLength = 0;
        // Encrypt returns the bytes produced, 8 for one whole block, and works in place.
        EXPECT_EQ(cipher.Encrypt(block, 8, block, outLength), 8);
        EXPECT_EQ(LittleEndianWord(block), BigEndianWord(expected.data())) << c.key;
        EXPECT_EQ(LittleEndianWord(block + 4), BigEndianWord(expected.data() + 4)) << c.key;
        // Decrypting with the same object restores the plaintext; the first word is enough to show
        // it.
        cipher.Decrypt(block, 8, block, outLength);
        EXPECT_EQ(LittleEndianWord(block), BigEndianWord(plain.data())) << c.key;
    }
}

TEST(BlowFishTest, MatchesOpenSslForManyKeysAndBuffers) {
    // The fixed seed gives the same keys and data on every run.
    std::mt19937 random(20261213);
    auto byte = [&] { return static_cast<unsigned char>(random() & 0xFF); };
    for (int keyLength : {1, 4, 5, 8, 16, 31, 56, 72, 80}) {
        std::string password;
        // The password is 3 bytes longer than the key length, so a match with OpenSSL shows that
        // only the first keyLength bytes are used.
        for (int i = 0; i < keyLength + 3; ++i) {
            password.push_back(static_cast<char>(byte()));
        }
        BF_KEY reference;
        BF_set_key(&reference, keyLength, reinterpret_cast<const unsigned char*>(password.data()));
        CBlowFish cipher;
        cipher.InitEncrypt(password, keyLength);

        std::vector<unsigned char> plain(64);
        for (auto& b : plain) {
            b = byte();
        }
        std::vector<unsigned char> expected(plain.size());
        for (std::size_t offset = 0; offset < plain.size(); offset += 8) {
            // Each 8-byte block goes through OpenSSL separately as two little-endian words. A
            // match over all 64 bytes therefore shows the blocks are encrypted independently, with
            // no chaining.
            BF_LONG words[2] = {LittleEndianWord(&plain[offset]), LittleEndianWord(&plain[offset + 4])};
            BF_encrypt(words, &reference);
            PutLittleEndian(static_cast<std::uint32_t>(words[0]), &expected[offset]);
            PutLittleEndian(static_cast<std::uint32_t>(words[1]), &expected[offset + 4]);
        }
        std::vector<unsigned char> encrypted(plain.size());
        int outLength = 0;
        cipher.Encrypt(plain.data(), static_cast<int>(plain.size()), encrypted.data(), outLength);
        EXPECT_EQ(encrypted, expected) << "key length " << keyLength;

        CBlowFish decipher;
        // A separate object keyed with InitDecrypt reverses the first object's output in place.
        decipher.InitDecrypt(password, keyLength);
        decipher.Decrypt(encrypted.data(), outLength, encrypted.data(), outLength);
        EXPECT_EQ(encrypted, plain) << "key length " << keyLength;
    }
}

TEST(BlowFishTest, PadsTheLastBlockWithZerosAndKeepsDecryptInsideTheGivenLength) {
    CBlowFish cipher;
    cipher.InitEncrypt("secret password", 6);
    // Lengths round up to a multiple of 8: 13 becomes 16, and 0 stays 0.
    EXPECT_EQ(cipher.GetPaddedLength(13), 16);
    EXPECT_EQ(cipher.GetPaddedLength(0), 0);

    const unsigned char plain[13] = {'t', 'h', 'i', 'r', 't', 'e', 'e', 'n', ' ', 'b', 'y', 't', 'e'};
    unsigned char inPlace[16] = {};
    std::memcpy(inPlace, plain, sizeof plain);
    std::memset(inPlace + 13, 0xAA, 3);  // whatever the buffer held: the padding is zero all the same
    int outLength = 0;
    // Both the return value and outLength give the padded length, 16 for 13 bytes.
    EXPECT_EQ(cipher.Encrypt(inPlace, 13, inPlace, outLength), 16);
    EXPECT_EQ(outLength, 16);
    unsigned char copy[16];
    // Encrypting from a source of exactly 13 bytes gives the same 16 bytes, so the padding never
    // comes from what followed the data.
    cipher.Encrypt(plain, 13, copy, outLength);
    EXPECT_EQ(std::memcmp(copy, inPlace, 16), 0);

    unsigned char decrypted[16];
    EXPECT_EQ(cipher.Decrypt(copy, 16, decrypted, outLength), 16);
    EXPECT_EQ(std::memcmp(decrypted, plain, 13), 0);
    // The padding decrypts to zeros; nothing strips it.
    EXPECT_EQ(decrypted[13] | decrypted[14] | decrypted[15], 0);

    // A length that is not a whole number of blocks: the first block is right, and nothing past 9 bytes moves.
    unsigned char partial[16];
    std::memset(partial, 0x55, sizeof partial);
    // With 9 bytes only one whole block is decrypted, and the return value is the length given,
    // not a padded one.
    EXPECT_EQ(cipher.Decrypt(copy, 9, partial, outLength), 9);
    EXPECT_EQ(std::memcmp(partial, plain, 8), 0);
    EXPECT_EQ(partial[9], 0x55);
}

TEST(BlowFishTest, KeyLengthMustLieWithinThePassword) {
    CBlowFish cipher;
    // A key length beyond the password, 6 for 5 characters, or a zero length throws out_of_range.
    EXPECT_THROW(cipher.InitEncrypt("short", 6), std::out_of_range);
    EXPECT_THROW(cipher.InitEncrypt("short", 0), std::out_of_range);
    unsigned char block[8] = {};
    int outLength = 0;
    // Encrypting before keying or after Release throws a std::string.
    EXPECT_THROW(cipher.Encrypt(block, 8, block, outLength), std::string);  // never keyed
    cipher.InitEncrypt("short", 5);
    cipher.Release();
    EXPECT_THROW(cipher.Encrypt(block, 8, block, outLength), std::string);
}

TEST(CreateEncryptionObjectTest, TypeChoosesTheCipher) {
    struct Case {
        int type;
        int blockSize;
    } const cases[] = {{0, 8}, {1, 8}, {2, 8}, {3, 16}, {7, 8}};
    for (const auto& c : cases) {
        std::unique_ptr<EncryptionObject> cipher(CreateEncryptionObject(c.type));
        // 17 bytes round up to 24 with 8-byte blocks and to 32 with 16-byte blocks.
        EXPECT_EQ(cipher->GetPaddedLength(17), c.blockSize == 8 ? 24 : 32) << c.type;
        EXPECT_EQ(dynamic_cast<CBlowFish*>(cipher.get()) != nullptr, c.type != 2 && c.type != 3) << c.type;
    }
}

}  // namespace
