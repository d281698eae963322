// AESEncryptor and TripleDESEncryptor: published known-answer vectors, keys derived from passwords checked against
// OpenSSL run directly with the key and initialisation bytes written out here, and the chaining rules.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <vector>

#include "crypto/AESEncryptor.h"
#include "crypto/EncryptionObject.h"
#include "crypto/TripleDESEncryptor.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    // Reads two hex digits at a time. An odd trailing digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string AsText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

Bytes AsBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The tests expect the binary and text variants to start every chain from these values. kPadding
// supplies the characters appended to short passwords.
const Bytes kBinaryIv = FromHex("3A915EC427B86DF03A915EC427B86DF0");
const Bytes kTextIv = AsBytes("4072185340721853");
const std::string kPadding = "zmnbqweg:plokmijn$uhbygv`tfcrdx#eszwaqx$plmokn%ijuhbygt:";

// OpenSSL on its own, with the key and initialisation value given as bytes.
Bytes Reference(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& input, bool encrypt,
                bool padding) {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_CipherInit_ex(context, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
    // Padding is off to match the cipher objects in most tests. It is on only to make a PKCS#7
    // message.
    EVP_CIPHER_CTX_set_padding(context, padding ? 1 : 0);
    // 32 spare bytes leave room for the padding block that the final call may add.
    Bytes output(input.size() + 32);
    int length = 0;
    int last = 0;
    EXPECT_EQ(EVP_CipherUpdate(context, output.data(), &length, input.data(), static_cast<int>(input.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(context, output.data() + length, &last), 1);
    EVP_CIPHER_CTX_free(context);
    // Trimmed to the bytes the update and final calls actually wrote.
    output.resize(static_cast<std::size_t>(length + last));
    return output;
}

// One message through a cipher object: update, then final.
Bytes RunMessage(EncryptionObject& cipher, const Bytes& input, bool encrypt) {
    // The same update-then-final sequence as Reference, but through the EncryptionObject
    // interface, so both outputs can be compared byte for byte.
    Bytes output(input.size() + 32);
    int length = 0;
    int last = 0;
    if (encrypt) {
        cipher.Encrypt(input.data(), static_cast<int>(input.size()), output.data(), length);
        cipher.FinalizeEncrypt(output.data() + length, last);
    } else {
        cipher.Decrypt(input.data(), static_cast<int>(input.size()), output.data(), length);
        cipher.FinalizeDecrypt(output.data() + length, last);
    }
    output.resize(static_cast<std::size_t>(length + last));
    return output;
}

TEST(AESEncryptorTest, NistCbcVectorsWithTheStreamInitialisationValue) {
    // SP 800-38A F.2.1, F.2.3, F.2.5. Their chains start from 000102...0F; ours from the fixed stream value, so
    // the first plaintext block is adjusted to enter the cipher with the same bits. The later blocks are as
    // published.
    const Bytes nistIv = FromHex("000102030405060708090A0B0C0D0E0F");
    const Bytes plain = FromHex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    struct Case {
        const char* key;
        const char* cipher;
    } const cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    Bytes adjusted = plain;
    for (std::size_t i = 0; i < 16; ++i) {
        // CBC XORs the first block with the chain's start value. P^nistIv^kBinaryIv XORed with
        // kBinaryIv gives P^nistIv, the same bits the published chain enciphers. Later blocks
        // chain from ciphertext and need no change.
        adjusted[i] = static_cast<unsigned char>(plain[i] ^ nistIv[i] ^ kBinaryIv[i]);
    }
    for (const auto& c : cases) {
        const Bytes key = FromHex(c.key);
        AESEncryptor cipher;
        // A raw key of 16, 24 or 32 bytes, given at its own length, is used unchanged.
        cipher.InitEncrypt(AsText(key), static_cast<int>(key.size()));
        EXPECT_EQ(RunMessage(cipher, adjusted, true), FromHex(c.cipher)) << c.key;
        AESEncryptor decipher;
        decipher.InitDecrypt(AsText(key), static_cast<int>(key.size()));
        EXPECT_EQ(RunMessage(decipher, FromHex(c.cipher), false), adjusted) << c.key;
    }
}

TEST(AESEncryptorTest, PaddedPasswordLengthChoosesTheCipher) {
    const Bytes plain = AsBytes("0123456789abcdef0123456789ABCDEF");
    struct Case {
        std::string password;
        int keyLength;
        std::string key;
        const EVP_CIPHER* cipher;
    } const cases[] = {
        {"pass", 16, "pass" + kPadding.substr(4, 12), EVP_aes_128_cbc()},
        {"pass", 24, "pass" + kPadding.substr(4, 20), EVP_aes_192_cbc()},
        {"pass", 32, "pass" + kPadding.substr(4, 28), EVP_aes_256_cbc()},
        {std::string(20, 'p'), 16, std::string(20, 'p') + kPadding.substr(20, 4), EVP_aes_192_cbc()},
        {std::string(24, 'q'), 16, std::string(24, 'q') + kPadding.substr(24, 8), EVP_aes_256_cbc()},
        {std::string(32, 'r'), 32, std::string(32, 'r'), EVP_aes_256_cbc()},
    };
    for (const auto& c : cases) {
        AESEncryptor cipher;
        cipher.InitEncrypt(c.password, c.keyLength);
        // EffectiveKey exposes the derived key, so the reference can be run with it directly.
        EXPECT_EQ(cipher.EffectiveKey(), c.key);
        EXPECT_EQ(RunMessage(cipher, plain, true), Reference(c.cipher, AsBytes(c.key), kBinaryIv, plain, true, false))
            << c.password << " " << c.keyLength;
        // Same derived key, but the chain starts from kTextIv.
        cipher.InitEncryptTextIV(c.password, c.keyLength);
        EXPECT_EQ(RunMessage(cipher, plain, true), Reference(c.cipher, AsBytes(c.key), kTextIv, plain, true, false))
            << c.password << " " << c.keyLength;
    }
}

TEST(AESEncryptorTest, RefusesPasswordsThatGiveNoAesKey) {
    struct Case {
        std::string password;
        int keyLength;
    } const cases[] = {
        {std::string(33, 'a'), 32}, {std::string(32, 'a'), 16}, {std::string(32, 'a'), 24}, {"short", 20}};
    for (const auto& c : cases) {
        AESEncryptor cipher;
        try {
            cipher.InitDecrypt(c.password, c.keyLength);
            ADD_FAILURE() << c.password.size() << " " << c.keyLength << " accepted";
        } catch (const std::string& message) {
            // The message is thrown as a std::string, trailing space included.
            EXPECT_EQ(message, "Error invalid password ");
        }
    }
}

TEST(AESEncryptorTest, EveryMessageStartsAFreshChain) {
    AESEncryptor cipher;
    cipher.InitEncrypt("restore", 32);
    const Bytes plain = AsBytes("the same plaintext, twice over..");
    const Bytes first = RunMessage(cipher, plain, true);
    // A second message through the same object gives the same ciphertext, so each message restarts
    // the chain from the fixed value instead of continuing from the last block.
    EXPECT_EQ(RunMessage(cipher, plain, true), first);
    // AES blocks are 16 bytes: 13 rounds up to 16, and 17 to 32.
    EXPECT_EQ(cipher.GetPaddedLength(13), 16);
    EXPECT_EQ(cipher.GetPaddedLength(17), 32);

    AESEncryptor decipher;
    decipher.InitDecrypt("restore", 32);
    EXPECT_EQ(RunMessage(decipher, first, false), plain);
    EXPECT_EQ(RunMessage(decipher, first, false), plain);
}

TEST(AESEncryptorTest, TextIvDecryptionRemovesPkcs7Padding) {
    const std::string key = "text" + kPadding.substr(4, 28);
    const Bytes plain = AsBytes("a short message");
    // With padding on, the 15-byte message becomes one 16-byte block.
    const Bytes encrypted = Reference(EVP_aes_256_cbc(), AsBytes(key), kTextIv, plain, true, true);
    ASSERT_EQ(encrypted.size(), 16u);
    AESEncryptor cipher;
    cipher.InitDecryptTextIV("text", 32);
    EXPECT_EQ(RunMessage(cipher, encrypted, false), plain);
    // Damaged padding is found by the final call.
    Bytes damaged = encrypted;
    // Changing the only ciphertext block scrambles the whole decrypted block, including its
    // padding bytes.
    damaged[15] ^= 0x01;
    cipher.InitDecryptTextIV("text", 32);
    Bytes output(32);
    int length = 0;
    // With padding on, OpenSSL holds back the last block until the final call, so the bad padding
    // surfaces only there.
    cipher.Decrypt(damaged.data(), 16, output.data(), length);
    try {
        // The final call also reuses length as its output count; only the exception matters here.
        cipher.FinalizeDecrypt(output.data() + length, length);
        ADD_FAILURE() << "damaged padding accepted";
    } catch (const std::string& message) {
        EXPECT_EQ(message, "Error while finalizing decrypted data");
    }
}

TEST(TripleDESEncryptorTest, PublishedVectorAndDerivedKeys) {
    // SP 800-67 example: three independent keys, ECB.
    const Bytes key = FromHex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
    // 24 bytes are three ECB blocks, and no initialisation value is needed.
    const Bytes plain = AsBytes("The qufck brown fox jump");
    TripleDESEncryptor cipher;
    cipher.InitEncrypt(AsText(key), 24);
    EXPECT_EQ(RunMessage(cipher, plain, true), FromHex("A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900"));

    struct Case {
        std::string password;
        int keyLength;
        Bytes key;
    } const cases[] = {
        {"secret", 24, AsBytes("secret" + kPadding.substr(6, 18))},
        // Padded to 16 characters: the rest of the 24 key bytes are zero.
        {"secret", 16,
         [] {
             // Only 16 characters are derived. resize fills key bytes 16 to 23 with zeros for the
             // 24-byte cipher.
             Bytes k = AsBytes("secret" + kPadding.substr(6, 10));
             k.resize(24, 0);
             return k;
         }()},
        {std::string(28, 's'), 24, AsBytes(std::string(24, 's'))},
    };
    const Bytes block = AsBytes("8 bytes!16 bytes");
    for (const auto& c : cases) {
        TripleDESEncryptor encryptor;
        encryptor.InitEncrypt(c.password, c.keyLength);
        const Bytes encrypted = RunMessage(encryptor, block, true);
        // des_ede3 is ECB, so the eight zero bytes are only there because Reference needs an
        // initialisation value. The 16-byte input is two whole blocks, so no padding is needed.
        EXPECT_EQ(encrypted, Reference(EVP_des_ede3(), c.key, Bytes(8, 0), block, true, false))
            << c.password << " " << c.keyLength;
        TripleDESEncryptor decryptor;
        decryptor.InitDecrypt(c.password, c.keyLength);
        EXPECT_EQ(RunMessage(decryptor, encrypted, false), block);
    }

    try {
        TripleDESEncryptor refused;
        // 33 characters are refused with the same message as AES.
        refused.InitEncrypt(std::string(33, 'x'), 24);
        ADD_FAILURE() << "33 characters accepted";
    } catch (const std::string& message) {
        EXPECT_EQ(message, "Error invalid password ");
    }
}

TEST(TripleDESEncryptorTest, FailuresCarryTheirTexts) {
    TripleDESEncryptor cipher;
    cipher.InitEncrypt("secret", 24);
    Bytes output(16);
    int length = 0;
    const Bytes partial = AsBytes("odd");
    cipher.Encrypt(partial.data(), 3, output.data(), length);
    try {
        // With padding off, the 3 bytes held back cannot form a block, so the final call throws
        // its own text.
        cipher.FinalizeEncrypt(output.data(), length);  // 3 bytes left over without padding
        ADD_FAILURE() << "final accepted a part block";
    } catch (const std::string& message) {
        EXPECT_EQ(message, "Error while finalizing encr data");
    }
    // After Release, Encrypt throws the update-failure text.
    cipher.Release();
    try {
        cipher.Encrypt(partial.data(), 3, output.data(), length);
        ADD_FAILURE() << "update on a released context";
    } catch (const std::string& message) {
        EXPECT_EQ(message, "Error while updating encr data");
    }
}

}  // namespace
