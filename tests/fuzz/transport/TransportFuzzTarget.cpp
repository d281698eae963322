// Arbitrary bytes as a received stream: split into chunks of arbitrary sizes, fed through the wrapper's
// GetBufferData and handed to a ProcessBuffer that dispatches on the message code. Besides crashes and sanitizer
// reports it checks that the chunking never changes the messages: fed one byte at a time, the stream gives every
// message before a framing error; fed in chunks it must give the same messages (a prefix of them when a framing
// error drops the messages of the chunk that holds it).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "transport/SocketWrapper.h"

namespace {

class FuzzWrapper : public SocketWrapper {
public:
    explicit FuzzWrapper(bool refuseSome) : refuseSome_(refuseSome) {}

    void ProcessBuffer(const char* message, int length) override {
        if (length < 1 || length > 9999 || message[length] != '\0') {
            __builtin_trap();
        }
        const std::string code(message, 3);  // every buffer holds at least a code's bytes
        if (code == "999") {
            __builtin_trap();  // keep-alives never reach the handler
        }
        if (refuseSome_ && (code == "ERR" || code[0] == '\x7F')) {
            throw std::string("refused ") + code;
        }
        // What a streaming handler does with a text frame: read the body as text.
        const std::size_t textLength = std::strlen(message + (length >= 3 ? 3 : length));
        seen.emplace_back(message, static_cast<std::size_t>(length));
        textBytes += textLength;
    }

    std::vector<std::string> seen;
    std::size_t textBytes = 0;

private:
    bool refuseSome_;
};

// Feeds `stream` in chunks of the given sizes (cycled), then one empty chunk: a chunk that ends with exactly four
// bytes of a length field keeps them for the next one, and the empty chunk has that field read, as the next
// receive would. True when a framing error ended the feed.
bool FeedStream(FuzzWrapper& wrapper, const std::string& stream, const std::vector<int>& sizes) {
    std::size_t offset = 0;
    for (std::size_t i = 0;; ++i) {
        const std::size_t size =
            std::min<std::size_t>(static_cast<std::size_t>(sizes[i % sizes.size()]), stream.size() - offset);
        try {
            const auto [buffers, lengths] = wrapper.GetBufferData(stream.data() + offset, static_cast<int>(size));
            if (buffers != nullptr) {
                wrapper.ProcessReceivedDataVector(*buffers, *lengths);
            }
        } catch (const std::string& text) {
            if (text == SocketWrapper::kFramingErrorText) {
                return true;
            }
        }
        if (!wrapper.splitter.messageBuffers.empty() || !wrapper.splitter.messageLengths.empty()) {
            __builtin_trap();  // handed-over messages are always freed
        }
        if (size == 0) {
            return false;
        }
        offset += size;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    std::vector<int> sizes;
    const int count = provider.ConsumeIntegralInRange<int>(1, 8);
    for (int i = 0; i < count; ++i) {
        sizes.push_back(provider.ConsumeIntegralInRange<int>(1, 12000));
    }
    const std::string stream = provider.ConsumeRemainingBytesAsString();

    FuzzWrapper byteWise(false);
    const bool byteWiseError = FeedStream(byteWise, stream, {1});
    FuzzWrapper chunked(false);
    const bool chunkedError = FeedStream(chunked, stream, sizes);
    if (byteWiseError != chunkedError || chunked.seen.size() > byteWise.seen.size() ||
        (!byteWiseError && chunked.seen.size() != byteWise.seen.size())) {
        __builtin_trap();
    }
    for (std::size_t i = 0; i < chunked.seen.size(); ++i) {
        if (chunked.seen[i] != byteWise.seen[i]) {
            __builtin_trap();
        }
    }

    FuzzWrapper refusing(true);
    FeedStream(refusing, stream, sizes);
    return 0;
}
