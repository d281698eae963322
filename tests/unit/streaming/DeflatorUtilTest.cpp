/*
 * Tests DeflatorUtil, which decodes streamed disk-data blocks of a newer and an older generation
 * whose payload is plain, compressed, encrypted, or encrypted and compressed. StreamBlockEncoder
 * builds blocks of each kind; DecodeBlock returns a DecodedBlock that is false on failure and
 * writes the plain length back, DecodeBlockInto fills a caller's buffer, and DecodeDataBlock
 * checks a whole block with its header and reports damage as text. A decoder first gets its
 * password through InitializeForInline, as encoded text or an empty text for the default.
 */
#include "streaming/DeflatorUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "StreamBlockEncoder.h"
#include "crypto/PasswordEncoding.h"
#include "streaming/DataBlockLayout.h"
#include "streaming/StreamQueue.h"

namespace {

// The 56-character text that FillPassword draws from to extend a short password.
const std::string kFill = "zmnbqweg:plokmijn$uhbygv`tfcrdx#eszwaqx$plmokn%ijuhbygt:";

// Disk data that compresses, with some noise so that no two blocks are alike.
std::vector<std::uint8_t> DiskData(std::size_t length) {
    // In each run of 251 bytes the first 200 are the index divided by 1024, which compresses, and
    // the last 51 a mixed value, so blocks at different offsets differ.
    std::vector<std::uint8_t> data(length);
    for (std::size_t i = 0; i < length; ++i) {
        data[i] = static_cast<std::uint8_t>(i % 251 < 200 ? i / 1024 : (i * 7919) >> 3);
    }
    return data;
}

// A decode result together with the plain length DecodeBlock writes back through its reference
// argument.
struct Decoded {
    DecodedBlock block;
    std::int32_t length = 0;
};

// Passes the block from kDecodeOffset onward, the part DecodeBlock reads, with the count of bytes
// left.
Decoded Decode(DeflatorUtil& decoder, const std::vector<std::uint8_t>& block, bool newer) {
    Decoded out;
    out.block =
        decoder.DecodeBlock(block.data() + data_block::kDecodeOffset,
                            static_cast<std::int32_t>(block.size() - data_block::kDecodeOffset), out.length, newer);
    return out;
}

// Counts the failure lines the decoder prints to standard output, one for each decoding attempt
// that fails.
int CountFailures(const std::string& output) {
    int count = 0;
    for (std::size_t at = 0; (at = output.find("Decompression failure::", at)) != std::string::npos; ++at) {
        ++count;
    }
    return count;
}

// A password under 32 characters is filled to 32 from the fill text at its own length, so ten
// characters gain 22; exactly 32 stays; 40 or 41 is filled to 48; 60, beyond the fill text's 56
// characters, stays unchanged.
TEST(DeflatorUtilTest, KeysComeFromTheFillTextOrTheDefaultPassword) {
    const std::string ten = "0123456789";
    const std::string thirtyTwo(32, 'p');
    const std::string forty(40, 'q');
    const std::string sixty(60, 'r');
    EXPECT_EQ(DeflatorUtil::FillPassword(ten), ten + kFill.substr(10, 22));
    EXPECT_EQ(DeflatorUtil::FillPassword(thirtyTwo), thirtyTwo);
    EXPECT_EQ(DeflatorUtil::FillPassword(forty), forty + kFill.substr(40, 8));
    EXPECT_EQ(DeflatorUtil::FillPassword(std::string(41, 'q')), std::string(41, 'q') + kFill.substr(41, 7));
    EXPECT_EQ(DeflatorUtil::FillPassword(sixty), sixty);
    // MD5 of the built-in default password "lynx_dwf_guard@5830617".
    EXPECT_EQ(DeflatorUtil::StreamKey(""), "30e7a705dba8daa2f5d66d94b36d2d5e");
}

// An empty text selects the default password and a 32-character password is accepted; a
// 40-character one is refused with the invalid-password text, and "0123" fails decoding. Each
// refused case uses a fresh decoder.
TEST(DeflatorUtilTest, PasswordTextsTheDecoderRefuses) {
    DeflatorUtil decoder;
    EXPECT_NO_THROW(decoder.InitializeForInline(""));
    EXPECT_TRUE(decoder.IsInitialized());
    EXPECT_NO_THROW(decoder.InitializeForInline(EncodeEncryptedString(std::string(32, 'k'))));

    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {EncodeEncryptedString(std::string(40, 'k')), "Error invalid password "},
        {"0123", "Given encrypted string is invalid."},
    };
    for (const auto& c : cases) {
        DeflatorUtil refused;
        try {
            refused.InitializeForInline(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::string& error) {
            EXPECT_EQ(error, c.error);
        }
    }
}

// Each block type of both generations round-trips under the default and a set password; the result
// may sit in a larger buffer, so only the first length bytes are compared.
TEST(DeflatorUtilTest, EveryBlockTypeOfBothGenerationsDecodes) {
    struct Case {
        BlockType type;
        bool newer;
        std::size_t length;
        std::int32_t expectedLength;  // -1: the data length
    };
    const Case cases[] = {
        {BlockType::Plain, true, 524288, -1},
        {BlockType::Compressed, true, 524288, -1},
        {BlockType::Encrypted, true, 524288, -1},
        {BlockType::EncryptedCompressed, true, 524288, -1},
        {BlockType::Encrypted, true, 1000, -1},  // h names the plain length inside the padded decryption
        {BlockType::Plain, false, 4096, -1},
        {BlockType::Compressed, false, 524288, -1},
        {BlockType::Encrypted, false, 524288, 0},  // older servers send h = 0: the block length field counts
        {BlockType::EncryptedCompressed, false, 70000, -1},
    };
    // Each password gets its own decoder; the encoder receives the plain password while the
    // decoder gets its encoded text.
    for (const std::string password : {"", "s3cret!"}) {
        DeflatorUtil decoder;
        decoder.InitializeForInline(password.empty() ? "" : EncodeEncryptedString(password));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " newer " << c.newer << " length " << c.length
                                            << " password " << password);
            const StreamBlockEncoder encoder(c.type, c.newer, password);
            const std::vector<std::uint8_t> plain = DiskData(c.length);
            const Decoded out = Decode(decoder, encoder.Encode(9, plain.data(), plain.size()), c.newer);
            ASSERT_TRUE(out.block);
            // A negative expectedLength stands for the data length, so only the older encrypted
            // case expects 0.
            EXPECT_EQ(out.length, c.expectedLength < 0 ? static_cast<std::int32_t>(c.length) : c.expectedLength);
            ASSERT_GE(out.block.Capacity, c.length);
            EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.block.Data.get()));
        }
    }
}

// A plain length of -1 at kDecodeOffset leaves the decoder with the padded decryption length: 1008
// for 1000 plain bytes.
TEST(DeflatorUtilTest, AnEncryptedBlockWithoutPlainLengthKeepsThePaddedLength) {
    DeflatorUtil decoder;
    decoder.InitializeForInline("");
    const std::vector<std::uint8_t> plain = DiskData(1000);
    std::vector<std::uint8_t> block = StreamBlockEncoder(BlockType::Encrypted, true, "").Encode(0, plain.data(), 1000);
    data_block::StoreLittleEndian<std::int32_t>(block.data() + data_block::kDecodeOffset, -1);
    const Decoded out = Decode(decoder, block, true);
    ASSERT_TRUE(out.block);
    EXPECT_EQ(out.length, 1008);
}

TEST(DeflatorUtilTest, ABlockThatDoesNotDecodeIsTriedThreeTimesAndYieldsNothing) {
    DeflatorUtil decoder;
    decoder.InitializeForInline(EncodeEncryptedString("right"));
    const std::vector<std::uint8_t> plain = DiskData(8192);

    std::vector<std::uint8_t> garbled =
        StreamBlockEncoder(BlockType::Compressed, true, "").Encode(0, plain.data(), 8192);
    // Overwrites the compressed payload with 0xFF bytes so decompression fails while the header
    // stays intact.
    std::fill(garbled.begin() + data_block::kNewerPayloadOffset, garbled.end(), 0xFF);
    const struct {
        std::vector<std::uint8_t> block;
        bool newer;
        int tries;
    } cases[] = {
        {garbled, true, 3},
        // Encrypted under another password: the decryption gives noise that does not decompress.
        {StreamBlockEncoder(BlockType::EncryptedCompressed, false, "wrong").Encode(0, plain.data(), 8192), false, 3},
    };
    for (const auto& c : cases) {
        // Standard output is captured because each failed attempt prints its failure line there.
        testing::internal::CaptureStdout();
        const Decoded out = Decode(decoder, c.block, c.newer);
        EXPECT_EQ(CountFailures(testing::internal::GetCapturedStdout()), c.tries);
        EXPECT_FALSE(out.block);
        EXPECT_EQ(out.length, 0);
    }

    // With h below 1 there is one try only.
    data_block::StoreLittleEndian<std::int32_t>(garbled.data() + data_block::kDecodeOffset, 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Decode(decoder, garbled, true).block);
    EXPECT_EQ(CountFailures(testing::internal::GetCapturedStdout()), 1);
}

TEST(DeflatorUtilTest, DecodingIntoABufferNeverWritesPastIt) {
    DeflatorUtil decoder;
    decoder.InitializeForInline("");
    const std::vector<std::uint8_t> plain = DiskData(8192);
    for (const BlockType type :
         {BlockType::Plain, BlockType::Compressed, BlockType::Encrypted, BlockType::EncryptedCompressed}) {
        SCOPED_TRACE(testing::Message() << "type " << int(type));
        const std::vector<std::uint8_t> block = StreamBlockEncoder(type, true, "").Encode(4, plain.data(), 8192);
        const auto count = static_cast<std::int32_t>(block.size() - data_block::kDecodeOffset);
        // OutputCapacity must give at least the decompression buffer size for every block type's
        // input count.
        EXPECT_GE(DeflatorUtil::OutputCapacity(count), DeflatorUtil::kDecompressionBufferSize);

        std::vector<std::uint8_t> output(DeflatorUtil::OutputCapacity(count));
        std::int32_t length = 0;
        const std::size_t filled = decoder.DecodeBlockInto(block.data() + data_block::kDecodeOffset, count, length,
                                                           true, output.data(), output.size());
        EXPECT_EQ(length, 8192);
        // The return value counts filled bytes and may exceed the plain length, so only length is
        // compared exactly.
        EXPECT_GE(filled, 8192u);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), output.begin()));

        // Too small an output: no data, and the bytes after it stay as they were.
        std::vector<std::uint8_t> small(4096 + 64, 0xAB);
        length = 0;
        testing::internal::CaptureStdout();
        // The size passed is 4096 although the vector is 64 bytes longer, so the 0xAB bytes reveal
        // any write past the given size.
        EXPECT_EQ(
            decoder.DecodeBlockInto(block.data() + data_block::kDecodeOffset, count, length, true, small.data(), 4096),
            0u);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(length, 0);
        EXPECT_TRUE(std::all_of(small.begin() + 4096, small.end(), [](std::uint8_t b) { return b == 0xAB; }));
    }
}

// An older plain block has zero in both the decode field and the encrypted flag, and its payload
// is copied as it is.
TEST(DeflatorUtilTest, AnOlderPlainBlockIsCopiedUnchanged) {
    DeflatorUtil decoder;
    decoder.InitializeForInline("");
    const std::vector<std::uint8_t> plain = DiskData(3000);
    const std::vector<std::uint8_t> block =
        StreamBlockEncoder(BlockType::Plain, false, "").Encode(1, plain.data(), 3000);
    EXPECT_EQ(data_block::LoadLittleEndian<std::int32_t>(block.data() + data_block::kDecodeOffset), 0);
    EXPECT_EQ(data_block::LoadLittleEndian<std::int32_t>(block.data() + data_block::kEncryptedFlagOffset), 0);
    const Decoded out = Decode(decoder, block, false);
    ASSERT_TRUE(out.block);
    EXPECT_EQ(out.length, 3000);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.block.Data.get()));
}

// DecodeDataBlock needs as many payload bytes as the header states and at most 524288 plain bytes:
// halved payloads, an 8 MiB inflation, a plain block 512 bytes over and a 29-byte buffer all come
// back damaged, while complete blocks, empty ones included, give block number 5 and their length.
TEST(DeflatorUtilTest, AWholeBlockMustCarryWhatItsHeaderAnnounces) {
    DeflatorUtil decoder;
    decoder.InitializeForInline(EncodeEncryptedString("s3cret!"));
    const std::vector<std::uint8_t> full = DiskData(524288);
    const auto encode = [&](BlockType type, bool newer, const std::vector<std::uint8_t>& data) {
        return StreamBlockEncoder(type, newer, "s3cret!").Encode(5, data.data(), data.size());
    };
    const auto halved = [](std::vector<std::uint8_t> block, bool newer) {
        // Keeps the header and half the payload after it, so the header still announces the full
        // length.
        const std::size_t payloadOffset = data_block::PayloadOffset(newer);
        block.resize(payloadOffset + (block.size() - payloadOffset) / 2);
        return block;
    };
    struct Case {
        std::string name;
        std::vector<std::uint8_t> block;
        bool newer;
        std::int32_t length;  // -1: damaged
    };
    const Case cases[] = {
        {"a full plain block", encode(BlockType::Plain, true, full), true, 524288},
        {"a full type-6 block", encode(BlockType::EncryptedCompressed, true, full), true, 524288},
        {"an empty plain block", encode(BlockType::Plain, true, {}), true, 0},
        {"an empty older plain block", encode(BlockType::Plain, false, {}), false, 0},
        {"a plain payload shorter than the block length", halved(encode(BlockType::Plain, true, full), true), true, -1},
        {"an older plain payload cut short", halved(encode(BlockType::Plain, false, full), false), false, -1},
        {"a compressed payload cut short", halved(encode(BlockType::Compressed, true, full), true), true, -1},
        {"a type-6 payload cut short", halved(encode(BlockType::EncryptedCompressed, true, full), true), true, -1},
        {"a type-5 payload cut short", halved(encode(BlockType::Encrypted, true, full), true), true, -1},
        {"a compressed block that inflates to 8 MiB",
         encode(BlockType::Compressed, true, std::vector<std::uint8_t>(8 << 20, 0xEE)), true, -1},
        {"an older compressed block that inflates to 8 MiB",
         encode(BlockType::Compressed, false, std::vector<std::uint8_t>(8 << 20, 0xEE)), false, -1},
        {"a plain block of more than 512 KiB", encode(BlockType::Plain, true, DiskData(524288 + 512)), true, -1},
        {"too short for the headers", std::vector<std::uint8_t>(29, 0), true, -1},
    };
    std::vector<std::uint8_t> output(DeflatorUtil::OutputCapacity(StreamQueue::kSlotSize));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const DataBlockToWrite decoded =
            decoder.DecodeDataBlock(c.block.data(), c.block.size(), c.newer, output.data(), output.size());
        testing::internal::GetCapturedStdout();
        if (c.length < 0) {
            EXPECT_FALSE(decoded.Damage.empty());
            continue;
        }
        EXPECT_EQ(decoded.Damage, "");
        EXPECT_EQ(decoded.BlockNumber, 5);
        ASSERT_EQ(decoded.Length, c.length);
        // Empty blocks have nothing to compare; the full cases all encode the same DiskData, so
        // the first 524288 output bytes must equal it.
        if (c.length > 0) {
            EXPECT_TRUE(std::equal(full.begin(), full.end(), output.begin()));
        }
    }
}

// IsEndOfData is true for the encoder's end marker in both generations and for a newer plain block
// under 1024 bytes that starts with R30; 1024 bytes, a full block with that start, or a short
// block starting with R31 are ordinary data.
TEST(DeflatorUtilTest, OnlyAShortBlockBeginningWithR30EndsTheData) {
    const StreamBlockEncoder encoder(BlockType::Plain, true, "");
    const auto payload = [](std::size_t length) {
        std::vector<std::uint8_t> data(length, 0x41);
        std::copy_n("R30", 3, data.begin());
        return data;
    };
    const struct {
        std::vector<std::uint8_t> block;
        bool newer;
        bool end;
    } cases[] = {
        {encoder.EndOfData(), true, true},
        {StreamBlockEncoder(BlockType::Plain, false, "").EndOfData(), false, true},
        {encoder.Encode(0, payload(1023).data(), 1023), true, true},
        {encoder.Encode(0, payload(1024).data(), 1024), true, false},
        {encoder.Encode(0, payload(524288).data(), 524288), true, false},
        {StreamBlockEncoder(BlockType::Plain, false, "").Encode(0, payload(524288).data(), 524288), false, false},
        {encoder.Encode(0, reinterpret_cast<const std::uint8_t*>("R31"), 3), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.block.size() << " bytes, newer " << c.newer);
        EXPECT_EQ(data_block::IsEndOfData(c.block.data(), c.block.size(), c.newer), c.end);
    }
}

}  // namespace
