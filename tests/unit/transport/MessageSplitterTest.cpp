// The splitting of the received stream into messages, through the wrapper's GetBufferData and
// ProcessReceivedDataVector: chunk boundaries anywhere, keep-alives dropped, framing errors.
#include <gtest/gtest.h>

#include "TransportTestSupport.h"

namespace {

using transport_test::Frame;
using transport_test::RecordingWrapper;

// Holds one framed session, the messages the handler should receive, and where each of them ends
// in the byte stream.
struct Stream {
    std::string bytes;
    std::vector<std::string> expected;   // messages ProcessBuffer must see, in order
    std::vector<std::size_t> endOffset;  // where each expected message ends in `bytes`
};

Stream MakeStream(const std::vector<std::string>& messages) {
    Stream stream;
    for (const auto& message : messages) {
        stream.bytes += Frame(message);
        // Messages starting "999" are keep-alives, which the splitter drops, so they get neither
        // an expected entry nor an end offset.
        if (message.compare(0, 3, "999") != 0) {
            stream.expected.push_back(message);
            // Each offset points just past its frame; the framing-error test uses it to tell which
            // messages a first chunk completed.
            stream.endOffset.push_back(stream.bytes.size());
        }
    }
    return stream;
}

// A session as it may look on the wire: responses, a data block, keep-alives between anything.
std::vector<std::string> SessionMessages(bool withLargeChunk) {
    std::vector<std::string> messages = {"C86", "106R21<TolvikQuarn session=\"7\"/>", "999", "C87", "A", "xy", "999",
                                         "B82"};
    if (withLargeChunk) {
        // Multiplying by 7, which is coprime with 256, makes the payload run through every byte
        // value, zero included, so the splitter is exercised on binary data.
        std::string data(7200, '\0');
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<char>(i * 7 + 3);
        }
        messages.push_back("106" + data);
    }
    messages.insert(messages.end(), {"106" + std::string(40, 'z'), "999", "B83", "692", "69Akey-1", "999"});
    return messages;
}

// Feeds the chunks in order; answers the messages seen and whether a framing error was raised.
std::vector<std::string> Feed(RecordingWrapper& wrapper, const std::string& bytes, const std::vector<std::size_t>& cuts,
                              bool* framingError = nullptr) {
    std::size_t begin = 0;
    // The loop runs cuts.size() + 1 times, and the last chunk runs to the end of the bytes. A cut
    // equal to the previous one gives an empty chunk; for example, cut 0 makes the first chunk
    // empty.
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t end = i < cuts.size() ? cuts[i] : bytes.size();
        try {
            const auto [buffers, lengths] = wrapper.GetBufferData(bytes.data() + begin, static_cast<int>(end - begin));
            // Null buffers mean this chunk completed no message, so there is nothing to process.
            if (buffers != nullptr) {
                wrapper.ProcessReceivedDataVector(*buffers, *lengths);
            }
        } catch (const std::string& text) {
            EXPECT_EQ(text, SocketWrapper::kFramingErrorText);
            if (framingError != nullptr) {
                *framingError = true;
            }
            // Feeding stops at the first framing error; only the messages handed over before it
            // are returned.
            break;
        }
        begin = end;
    }
    return wrapper.messages;
}

TEST(MessageSplitterTest, TwoChunksSplitAtEveryOffsetGiveTheSameMessages) {
    const Stream stream = MakeStream(SessionMessages(true));
    // The cut runs through 0 and the full size inclusive, so an empty first chunk and an empty
    // last chunk are both covered.
    for (std::size_t cut = 0; cut <= stream.bytes.size(); ++cut) {
        RecordingWrapper wrapper;
        ASSERT_EQ(Feed(wrapper, stream.bytes, {cut}), stream.expected) << "cut at " << cut;
        // After the whole stream the splitter must be idle: no pending message length and no
        // partial header bytes.
        ASSERT_TRUE(wrapper.terminated);
        ASSERT_EQ(wrapper.splitter.expectedLength, 0);
        ASSERT_EQ(wrapper.splitter.headerBytes, 0);
    }
}

TEST(MessageSplitterTest, ThreeChunksAndSingleBytesGiveTheSameMessages) {
    const Stream stream = MakeStream(SessionMessages(false));
    // Every pair of cut points is tried, so this test uses the session without the large block to
    // keep the byte count small.
    for (std::size_t first = 0; first <= stream.bytes.size(); ++first) {
        for (std::size_t second = first; second <= stream.bytes.size(); ++second) {
            RecordingWrapper wrapper;
            ASSERT_EQ(Feed(wrapper, stream.bytes, {first, second}), stream.expected) << first << " " << second;
        }
    }
    // Cuts at every offset from 1 to size - 1 feed the stream one byte at a time.
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < stream.bytes.size(); ++i) {
        everyByte.push_back(i);
    }
    RecordingWrapper wrapper;
    EXPECT_EQ(Feed(wrapper, stream.bytes, everyByte), stream.expected);
}

TEST(MessageSplitterTest, FramingErrorAbortsWithTheSystemTextWhereverTheChunksEnd) {
    // The bad length prefixes are zero, non-digits, a negative number, and a negative number after
    // a leading blank.
    for (const std::string bad : {"0000", "abcd", "-001", " -12"}) {
        Stream stream = MakeStream(SessionMessages(false));
        const std::size_t errorAt = stream.bytes.size();
        stream.bytes += bad + "999" + Frame("C86");
        for (std::size_t cut = 0; cut <= stream.bytes.size(); ++cut) {
            RecordingWrapper wrapper;
            bool framingError = false;
            const auto seen = Feed(wrapper, stream.bytes, {cut}, &framingError);
            ASSERT_TRUE(framingError) << bad << " cut at " << cut;
            // Messages completed by the chunk that holds the error are dropped with it; earlier chunks were
            // handed over. The bad prefix is read in the first chunk once more than four bytes of it are there.
            std::vector<std::string> expected;
            // Example: at cut = errorAt + 4 the first chunk ends exactly after the bad prefix, so
            // messages ending at or before the cut are handed over and the error comes in the
            // second chunk. At errorAt + 5 the error is raised in the first chunk and nothing is
            // handed over.
            if (cut < errorAt + 5) {
                for (std::size_t i = 0; i < stream.expected.size() && stream.endOffset[i] <= cut; ++i) {
                    expected.push_back(stream.expected[i]);
                }
            }
            ASSERT_EQ(seen, expected) << bad << " cut at " << cut;
            // After the error the splitter has freed its pending buffers and cleared its error
            // flag.
            ASSERT_TRUE(wrapper.splitter.messageBuffers.empty());
            ASSERT_FALSE(wrapper.splitter.framingError);
        }
    }
}

TEST(MessageSplitterTest, LengthFieldsReadLikeTheCLibrary) {
    struct Case {
        std::string bytes;
        std::vector<std::string> messages;
        bool framingError;
    } const cases[] = {
        {"0003abc", {"abc"}, false},    {" 003abc0001z", {"abc", "z"}, false},
        {"+003abc", {"abc"}, false},    {"3xyzabc", {"abc"}, false},  // digits up to the first non-digit
        {"0001q0003999", {"q"}, false}, {"0003abcxyz!!", {"abc"}, true},
    };
    for (const auto& c : cases) {
        RecordingWrapper wrapper;
        bool framingError = false;
        // All bytes go in as a single chunk, so a framing error also drops messages that were
        // complete before it, as in "0003abcxyz!!", where "xyz!" yields no digits and so a zero
        // length.
        EXPECT_EQ(Feed(wrapper, c.bytes, {}, &framingError), c.framingError ? std::vector<std::string>{} : c.messages)
            << c.bytes;
        EXPECT_EQ(framingError, c.framingError) << c.bytes;
    }
}

TEST(MessageSplitterTest, HandlerFailureFreesTheRestAndPassesTheTextOn) {
    RecordingWrapper wrapper;
    wrapper.failingCode = "BAD";
    // The handler fails on the second of three messages.
    const std::string bytes = Frame("C86") + Frame("BAD1") + Frame("C87");
    const auto [buffers, lengths] = wrapper.GetBufferData(bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_NE(buffers, nullptr);
    ASSERT_EQ(buffers->size(), 3u);
    try {
        wrapper.ProcessReceivedDataVector(*buffers, *lengths);
        FAIL() << "no exception";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "handler failure");
    }
    EXPECT_EQ(wrapper.messages, std::vector<std::string>{"C86"});
    // Both vectors are emptied, so the third message is freed without being handled.
    EXPECT_TRUE(buffers->empty());
    EXPECT_TRUE(lengths->empty());
    // The stream goes on after the failed message.
    const std::string next = Frame("C87");
    const auto [more, moreLengths] = wrapper.GetBufferData(next.data(), static_cast<int>(next.size()));
    ASSERT_NE(more, nullptr);
    wrapper.ProcessReceivedDataVector(*more, *moreLengths);
    EXPECT_EQ(wrapper.messages, (std::vector<std::string>{"C86", "C87"}));
}

TEST(MessageSplitterTest, ResetAbandonsAHalfReceivedMessage) {
    RecordingWrapper wrapper;
    // The 30 bytes hold the four-byte length header and 26 of the 53 payload bytes, which is 3
    // code bytes plus 50 'h'.
    const std::string half = Frame("106" + std::string(50, 'h')).substr(0, 30);
    wrapper.GetBufferData(half.data(), static_cast<int>(half.size()));
    EXPECT_EQ(wrapper.splitter.expectedLength, 53);
    // Reset drops the partial message, so the next bytes are read as a new header and not as the
    // rest of the 53 bytes.
    wrapper.splitter.Reset();
    const std::string fresh = Frame("692");
    const auto [buffers, lengths] = wrapper.GetBufferData(fresh.data(), static_cast<int>(fresh.size()));
    ASSERT_NE(buffers, nullptr);
    wrapper.ProcessReceivedDataVector(*buffers, *lengths);
    EXPECT_EQ(wrapper.messages, std::vector<std::string>{"692"});
}

}  // namespace
