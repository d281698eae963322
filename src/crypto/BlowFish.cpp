/*
 * Implements Blowfish in ECB mode. SetKey copies the pi tables into a fresh Schedule, mixes in the
 * key and runs the published replacement pass. Keyed guards every use of the schedule. Encrypt and
 * Decrypt cut data into 8-byte blocks, load each as two little-endian words and run EncryptBlock
 * or DecryptBlock on it. Nothing is buffered between calls, so the final and text-IV calls do
 * nothing, and Release drops the schedule.
 */
#include "crypto/BlowFish.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "crypto/BlowfishPiTables.h"

namespace {

constexpr int kBlockSize = 8;
constexpr int kRounds = 16;

std::uint32_t LoadLittleEndian(const unsigned char* bytes) {
    // Bytes 01 02 03 04 give 0x04030201.
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

void StoreLittleEndian(std::uint32_t word, unsigned char* bytes) {
    bytes[0] = static_cast<unsigned char>(word);
    bytes[1] = static_cast<unsigned char>(word >> 8);
    bytes[2] = static_cast<unsigned char>(word >> 16);
    bytes[3] = static_cast<unsigned char>(word >> 24);
}

}  // namespace

void CBlowFish::Initialize(int /*cipherType*/) {}

int CBlowFish::GetPaddedLength(int length) {
    return (length + kBlockSize - 1) / kBlockSize * kBlockSize;
}

void CBlowFish::InitEncrypt(const std::string& password, int keyLength) {
    SetKey(password, keyLength);
}

void CBlowFish::InitDecrypt(const std::string& password, int keyLength) {
    SetKey(password, keyLength);
}

// No key is set here, so unless the object was keyed before, later calls throw from Keyed.
void CBlowFish::InitEncryptTextIV(const std::string& /*password*/, int /*keyLength*/) {}

void CBlowFish::InitDecryptTextIV(const std::string& /*password*/, int /*keyLength*/) {}

// Nothing is held between calls, so no bytes are written and `outLength` is left unchanged.
int CBlowFish::FinalizeEncrypt(unsigned char* /*output*/, int& /*outLength*/) {
    return 0;
}

int CBlowFish::FinalizeDecrypt(unsigned char* /*output*/, int& /*outLength*/) {
    return 0;
}

void CBlowFish::Release() {
    // After the reset, every block operation throws until the object is keyed again.
    schedule_.reset();
}

void CBlowFish::SetKey(const std::string& password, int keyLength) {
    // This bound keeps the cyclic key reads below within the password.
    if (keyLength < 1 || static_cast<std::size_t>(keyLength) > password.size()) {
        throw std::out_of_range("Blowfish key length " + std::to_string(keyLength) + " for a password of " +
                                std::to_string(password.size()) + " characters");
    }
    auto schedule = std::make_unique<Schedule>();
    // Starting from the pi tables each time makes re-keying independent of any earlier key.
    std::copy(std::begin(kBlowfishInitialP), std::end(kBlowfishInitialP), schedule->p.begin());
    for (int box = 0; box < 4; ++box) {
        std::copy(std::begin(kBlowfishInitialS[box]), std::end(kBlowfishInitialS[box]), schedule->s[box].begin());
    }
    // The key bytes, cycled, are taken big-endian four at a time into the P-array.
    std::size_t next = 0;
    for (auto& word : schedule->p) {
        std::uint32_t keyWord = 0;
        for (int i = 0; i < 4; ++i) {
            // With keyLength 3 and "abc", the first word is 'a' 'b' 'c' 'a' (0x61626361) and the
            // next starts at 'b'. `next` carries on across words, so the 18 words consume 72
            // cycled bytes.
            keyWord = keyWord << 8 | static_cast<unsigned char>(password[next]);
            next = (next + 1) % static_cast<std::size_t>(keyLength);
        }
        word ^= keyWord;
    }
    // This is installed before the replacement pass because EncryptBlock reads the schedule
    // through Keyed and Feistel, and each step must use the partly replaced tables.
    schedule_ = std::move(schedule);
    // The all-zero block, encrypted again and again, replaces the P-array and then the S-boxes two words a time.
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    // `left` and `right` persist across calls, so each pair is the encryption of the previous
    // pair. That is 9 encryptions for P and 128 for each S-box: 521 in all.
    auto replace = [&](std::uint32_t* words, std::size_t count) {
        for (std::size_t i = 0; i < count; i += 2) {
            EncryptBlock(left, right);
            words[i] = left;
            words[i + 1] = right;
        }
    };
    replace(schedule_->p.data(), schedule_->p.size());
    for (auto& box : schedule_->s) {
        replace(box.data(), box.size());
    }
}

const CBlowFish::Schedule& CBlowFish::Keyed() const {
    if (!schedule_) {
        throw std::string("Blowfish cipher used before its key was set");
    }
    return *schedule_;
}

std::uint32_t CBlowFish::Feistel(std::uint32_t x) const {
    // Reads schedule_ without Keyed; its callers, EncryptBlock and DecryptBlock, have already
    // checked it.
    const auto& s = schedule_->s;
    // The highest byte indexes S-box 0. The uint32_t additions wrap modulo 2^32.
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF];
}

void CBlowFish::EncryptBlock(std::uint32_t& left, std::uint32_t& right) const {
    const auto& p = Keyed().p;
    // Rounds use P[0] to P[15]. The extra swap after the loop undoes the last round's swap before
    // P[16] and P[17] are applied.
    for (int round = 0; round < kRounds; ++round) {
        left ^= p[round];
        right ^= Feistel(left);
        std::swap(left, right);
    }
    std::swap(left, right);
    right ^= p[kRounds];
    left ^= p[kRounds + 1];
}

void CBlowFish::DecryptBlock(std::uint32_t& left, std::uint32_t& right) const {
    const auto& p = Keyed().p;
    // The mirror of EncryptBlock: rounds use P[17] down to P[2], then P[1] and P[0] finish.
    for (int round = kRounds + 1; round > 1; --round) {
        left ^= p[round];
        right ^= Feistel(left);
        std::swap(left, right);
    }
    std::swap(left, right);
    right ^= p[1];
    left ^= p[0];
}

int CBlowFish::Encrypt(const unsigned char* input, int length, unsigned char* output, int& outLength) {
    // Called for its exception, before any output is written.
    Keyed();
    const int padded = GetPaddedLength(length);
    for (int offset = 0; offset < padded; offset += kBlockSize) {
        // The zeroed block pads a short last block: length 10 pads to 16, and the second block
        // holds bytes 8 and 9 followed by six zeros.
        unsigned char block[kBlockSize] = {};
        // Copies only the input that exists. A length of 0 pads to 0, so no block is processed.
        std::memcpy(block, input + offset, static_cast<std::size_t>(std::min(kBlockSize, length - offset)));
        std::uint32_t left = LoadLittleEndian(block);
        std::uint32_t right = LoadLittleEndian(block + 4);
        EncryptBlock(left, right);
        StoreLittleEndian(left, output + offset);
        StoreLittleEndian(right, output + offset + 4);
    }
    outLength = padded;
    return padded;
}

int CBlowFish::Decrypt(const unsigned char* input, int length, unsigned char* output, int& outLength) {
    Keyed();
    for (int offset = 0; offset < length; offset += kBlockSize) {
        // The number of real bytes in this block, below 8 only for a trailing partial block.
        const int count = std::min(kBlockSize, length - offset);
        unsigned char block[kBlockSize] = {};
        std::memcpy(block, input + offset, static_cast<std::size_t>(count));
        std::uint32_t left = LoadLittleEndian(block);
        std::uint32_t right = LoadLittleEndian(block + 4);
        DecryptBlock(left, right);
        StoreLittleEndian(left, block);
        StoreLittleEndian(right, block + 4);
        // Only `count` bytes are copied back, so output never extends past `length`.
        std::memcpy(output + offset, block, static_cast<std::size_t>(count));
    }
    // A negative length processes no blocks and reports 0.
    outLength = std::max(length, 0);
    return outLength;
}
