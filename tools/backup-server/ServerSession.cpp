/*
 * Runs one client's conversation with the reference server: requests arrive through OnRequest from
 * whichever FrameChannel is attached, and answers and data blocks go back through that channel.
 * Only an "R20" authorization sets id_, and every other request except the close request is
 * refused until then. Choosing a restore point sets point_, preparing a disk sets disk_ and
 * diskPath_ from it, and starting a stream runs Stream on a jthread over the current channel.
 * mutex_ guards id_, channel_, point_, disk_, diskPath_ and closed_; streamerMutex_ serializes
 * starting and stopping that thread, so a stream is stopped before its disk or channel changes.
 * The block counters and fault flags live in the session, so they carry over when a client resumes
 * on a new connection.
 */
#include "ServerSession.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>
#include <utility>

#include "BlockEncodingPipeline.h"
#include "StreamBlockEncoder.h"
#include "crypto/PasswordEncoding.h"
#include "streaming/DataBlockLayout.h"
#include "streaming/SessionMessages.h"

namespace {

// The attribute `name` of the message element `element` of a request, or empty.
std::string RequestAttribute(const std::string& xml, const char* element, const char* name) {
    // A parse error leaves the document without a root, so the chain below yields an empty string,
    // just as a missing element or attribute does.
    tinyxml2::XMLDocument document;
    document.Parse(xml.data(), xml.size());
    const tinyxml2::XMLElement* root = document.FirstChildElement("TolvikQuarn");
    const tinyxml2::XMLElement* message = root != nullptr ? root->FirstChildElement(element) : nullptr;
    const char* value = message != nullptr ? message->Attribute(name) : nullptr;
    return value != nullptr ? value : "";
}

// std::stoll throws on empty or non-numeric text and on overflow, so all of these give -1, the
// same value the callers treat as "none"; leading digits before other text still parse, as "12x"
// gives 12.
std::int64_t RequestNumber(const std::string& xml, const char* element, const char* name) {
    try {
        return std::stoll(RequestAttribute(xml, element, name));
    } catch (const std::exception&) {
        return -1;
    }
}

// The leading space lets the result follow an element name or another attribute directly, as in
// "<Error" + Attribute("Code", "211001"), which gives <Error Code="211001".
std::string Attribute(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + EscapeXmlAttribute(value) + "\"";
}

// "%f" always prints six decimals, so a build number of 912 goes out as "912.000000".
std::string Decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// Turns 16 random bytes into 32 lowercase hex digits, high nibble first: the byte 0xA3 becomes
// "a3".
std::string NewSessionId() {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

// Block `index` of the stream (block number `number`) as the faults make it: `block` itself, or `faulty` built
// from it.
const std::vector<std::uint8_t>& WithBlockFaults(const ServerFaults& faults, const ServerConfig& config,
                                                 std::int64_t index, std::int64_t number,
                                                 const std::vector<std::uint8_t>& block,
                                                 std::vector<std::uint8_t>& faulty) {
    // Only the first fault whose index matches applies, in the order below; the faults default to
    // -1, which never equals a sent-block count. The returned reference is either `block` or the
    // caller's `faulty` buffer, so it is valid only until that buffer is next reused. A block of
    // header size P and 100 payload bytes is cut to P + 50 bytes.
    const bool newer = config.NewerGeneration();
    if (index == faults.ShortPayloadBlock) {
        const std::size_t payloadOffset = data_block::PayloadOffset(newer);
        faulty.assign(block.begin(),
                      block.begin() + static_cast<long>(payloadOffset + (block.size() - payloadOffset) / 2));
    } else if (index == faults.InflatingBlock) {
        const std::vector<std::uint8_t> inflated(std::size_t{8} << 20, 0xEE);
        StreamBlockEncoder(BlockType::Compressed, newer, config.StreamPassword)
            .Encode(number, inflated.data(), inflated.size(), faulty);
    } else if (index == faults.EmptyBlock) {
        StreamBlockEncoder(BlockType::Plain, newer, config.StreamPassword).Encode(number, nullptr, 0, faulty);
    } else if (index == faults.RenumberedBlock) {
        faulty = block;
        data_block::StoreLittleEndian(faulty.data() + data_block::kBlockNumberOffset, faults.RenumberedBlockNumber);
    } else {
        return block;
    }
    return faulty;
}

// Appends `id` to the file at `path`, which only its owner may read.
void RecordSessionId(const std::string& path, const std::string& id) {
    // The static mutex keeps appends from concurrent sessions whole; the mode 0600 applies only
    // when open creates the file, and a file that cannot be opened is skipped without notice.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const std::string line = id + "\n";
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
}

}  // namespace

ServerSession::ServerSession(const ServerConfig& config, const BackupCatalog& catalog, const EncodedBlockStore& encoded,
                             const ServerFaults& faults, Logger log)
    : config_(config), catalog_(catalog), encoded_(encoded), faults_(faults), log_(std::move(log)) {}

// The stream thread captures `this`, so it is stopped and joined before the members it reads are
// destroyed.
ServerSession::~ServerSession() {
    StopStream();
}

// The old channel is only closed here; the stream is then stopped before channel_ is replaced, so
// Stream never sends on a channel the session has already switched away from.
void ServerSession::Attach(FrameChannel* channel) {
    {
        std::lock_guard lock(mutex_);
        if (channel_ != nullptr && channel_ != channel) {
            // The client resumes on `channel`: the connection it left may still look alive here, with the stream
            // blocked on it. Ending it ends that stream.
            channel_->Close(false);
        }
    }
    StopStream();
    std::lock_guard lock(mutex_);
    channel_ = channel;
}

// A connection that no longer holds the session, because another attached after it, detaches as a
// no-op; this also makes the second call from Serve and the destructor harmless. The check is
// repeated after StopStream because an Attach may have run between the two locks.
void ServerSession::Detach(FrameChannel* channel) {
    {
        std::lock_guard lock(mutex_);
        if (channel_ != channel) {
            return;
        }
    }
    StopStream();
    std::lock_guard lock(mutex_);
    if (channel_ == channel) {
        channel_ = nullptr;
    }
}

std::string ServerSession::Id() const {
    std::lock_guard lock(mutex_);
    return id_;
}

// The checks go in order: NoReconnectAck outranks everything, and then the first RejectReconnects
// requests are refused. With RejectReconnects = 2, the first two "69A" are reset and the third is
// acknowledged. ResetAfterAck applies once per session, through the atomic exchange.
ServerSession::ResumeAnswer ServerSession::AnswerResume() {
    // Not under mutex_: a resume must be answered while a stream is blocked on the connection the client left.
    if (faults_.NoReconnectAck) {
        return ResumeAnswer::Ignore;
    }
    if (resumeRequests_++ < faults_.RejectReconnects) {
        return ResumeAnswer::Refuse;
    }
    if (faults_.ResetAfterAck && !ackResetDone_.exchange(true)) {
        return ResumeAnswer::AcknowledgeThenReset;
    }
    return ResumeAnswer::Acknowledge;
}

// A session ends when the client closed it, or when it never authorized and has no connection
// left.
bool ServerSession::Ended() const {
    std::lock_guard lock(mutex_);
    return closed_ || (id_.empty() && channel_ == nullptr);
}

// Silent drops every answer, EndlessText replaces any answer with the endless one, and
// GarbledAnswers keeps the code but replaces the XML. With no channel attached, the answer is
// dropped.
void ServerSession::Respond(const std::string& code, const std::string& xml) {
    if (faults_.Silent) {
        return;
    }
    if (faults_.EndlessText) {
        RespondEndlessly();
        return;
    }
    std::lock_guard lock(mutex_);
    if (channel_ != nullptr) {
        channel_->SendResponse(code, faults_.GarbledAnswers ? "\x01 garbled, not XML <<" : xml);
    }
}

// mutex_ stays held for the whole loop, which ends only when a send throws because the connection
// is gone. Until then, Attach, Id and every other user of mutex_ wait.
void ServerSession::RespondEndlessly() {
    log_("fault: an answer that never ends");
    const std::string chunk(7200, 'x');
    std::lock_guard lock(mutex_);
    try {
        channel_->SendCodedFrame("C86", "");
        for (;;) {
            channel_->SendCodedFrame("106", chunk);
        }
    } catch (const std::string& error) {
        log_("the endless answer ended: " + error);
    }
}

// The sleep of a late answer runs on the connection's receive thread, so requests that follow on
// this connection also wait.
void ServerSession::OnRequest(const std::string& code, const std::string& body) {
    if (code == kAuthenticateRequest) {
        log_("R20 (authorization code not shown)");
        Authenticate(body);
        return;
    }
    // The session identifier of "R32" is a secret like the authorization code.
    log_(code + (body.empty() ? "" : " " + RedactSecretAttributes(body)));
    if (code == faults_.LateAnswerCode) {
        std::this_thread::sleep_for(std::chrono::seconds(faults_.LateAnswerSeconds));
        log_("fault: answering " + code + " late");
    }
    // Before authorization, a close request is simply ignored rather than refused.
    if (Id().empty()) {
        if (code != kCloseSessionRequest) {
            Respond(kRefusedAnswer,
                    "<TolvikQuarn><Error Code=\"211003\" Message=\"Session not authorized\" /></TolvikQuarn>");
        }
        return;
    }
    if (code == kRestorePointsRequest) {
        ListRestorePoints();
    } else if (code == kDiskListRequest) {
        SendDiskList(body);
    } else if (code == kDiskInfoRequest) {
        PrepareDisk(body);
    } else if (code == kStartStreamRequest) {
        StartStream(-1);
    } else if (code == kReconnectInfoRequest) {
        if (RequestAttribute(body, "ReconnectInfo", "SessionID") != Id()) {
            log_("R32 names another session: not resumed");
            return;
        }
        // The block the client wrote last; -1 (none yet) means from the start.
        StartStream(RequestNumber(body, "ReconnectInfo", "BlockNumber"));
    } else if (code == kCloseSessionRequest) {
        // The stream is stopped before mutex_ is taken; closed_ then makes Ended true, and
        // Close(false) shuts the socket down without a reset.
        StopStream();
        std::lock_guard lock(mutex_);
        closed_ = true;
        if (channel_ != nullptr) {
            channel_->Close(false);
        }
    }
}

// RefuseCode refuses even a token that is listed; a token found nowhere in AuthCodes gets 211001.
// A second successful "R20" replaces id_ with a fresh identifier.
void ServerSession::Authenticate(const std::string& body) {
    const std::string token = RequestAttribute(body, "AuthenticationToken", "Token");
    std::string refusal;
    if (!faults_.RefuseCode.empty()) {
        refusal = faults_.RefuseCode;
    } else if (std::find(config_.AuthCodes.begin(), config_.AuthCodes.end(), token) == config_.AuthCodes.end()) {
        refusal = "211001";
    }
    if (!refusal.empty()) {
        log_("R22 refused with " + refusal);
        Respond(kRefusedAnswer, "<TolvikQuarn><Error" + Attribute("Code", refusal) +
                                    Attribute("Message", "The authorization was refused") + " /></TolvikQuarn>");
        return;
    }
    std::string id = NewSessionId();
    {
        std::lock_guard lock(mutex_);
        id_ = id;
    }
    // The identifier is recorded before the answer that carries it is sent, so the file already
    // holds it when the client first sees it.
    if (!faults_.SessionIdFile.empty()) {
        RecordSessionId(faults_.SessionIdFile, id);
    }
    log_("R21 session authorized");
    Respond(kAuthorizedAnswer, "<TolvikQuarn><SessionInfo" + Attribute("SessionID", id) +
                                   Attribute("BuildNumber", Decimal(config_.BuildNumber)) + " /></TolvikQuarn>");
}

// With NoRestorePoints the answer has an empty body, without even an empty TimeStampList element.
void ServerSession::ListRestorePoints() {
    if (faults_.NoRestorePoints) {
        Respond(kRestorePointsAnswer, "");
        return;
    }
    std::string xml = "<TolvikQuarn><TimeStampList" + Attribute("HostName", config_.HostName) + ">";
    for (const CatalogEntry& entry : catalog_.RestorePoints()) {
        xml += "<TimeStamp" + Attribute("FullBkpId", std::to_string(entry.Point.FullBkpId)) +
               Attribute("IncrBkpId", std::to_string(entry.Point.IncrBkpId)) +
               Attribute("TimeStampStr", entry.Point.TimeStampStr) +
               Attribute("Time", std::to_string(entry.Point.Time)) + " />";
    }
    Respond(kRestorePointsAnswer, xml + "</TimeStampList></TolvikQuarn>");
}

// Each attribute is narrowed to 32 bits, and a missing one becomes -1.
void ServerSession::SendDiskList(const std::string& body) {
    RestorePoint requested;
    requested.FullBkpId = static_cast<std::int32_t>(RequestNumber(body, "VersionInfo", "FullBkpId"));
    requested.IncrBkpId = static_cast<std::int32_t>(RequestNumber(body, "VersionInfo", "IncrBkpId"));
    requested.Time = static_cast<std::int32_t>(RequestNumber(body, "VersionInfo", "TimeStamp"));
    std::optional<CatalogEntry> point = catalog_.Find(requested);
    const std::string listing = point ? BackupCatalog::ListingText(*point) : std::string();
    {
        std::lock_guard lock(mutex_);
        // point_ is replaced even when nothing matched, so a later disk request then answers
        // Status 0 until a listed point is chosen.
        point_ = std::move(point);
    }
    Respond("R26", listing);
}

// A running stream reads disk_ and diskPath_, so it is stopped before they can change. When the
// disk cannot be opened, the earlier disk_ stays in place, but its stream has already stopped.
void ServerSession::PrepareDisk(const std::string& body) {
    StopStream();
    const std::int64_t diskKey = RequestNumber(body, "DiskInfo", "DiskKey");
    std::unique_ptr<DiskImageSource> disk;
    std::string path;
    std::optional<CatalogEntry> point;
    {
        std::lock_guard lock(mutex_);
        point = point_;
    }
    if (point && diskKey >= 0) {
        try {
            path = BackupCatalog::DiskImagePath(*point, static_cast<int>(diskKey));
            disk = std::make_unique<DiskImageSource>(path, config_.ImagePassword);
        } catch (const std::exception& error) {
            log_(std::string("cannot open disk ") + std::to_string(diskKey) + ": " + error.what());
        }
    }
    if (!disk) {
        Respond("R28", "<TolvikQuarn><DiskReadAck Status=\"0\" /></TolvikQuarn>");
        return;
    }
    // An empty stream password sends an empty Password attribute; MalformedPassword drops its last
    // two characters.
    std::string password =
        config_.StreamPassword.empty() ? std::string() : EncodeEncryptedString(config_.StreamPassword);
    if (faults_.MalformedPassword && password.size() >= 2) {
        password.resize(password.size() - 2);
    }
    const std::string xml = "<TolvikQuarn><DiskReadAck Status=\"1\"><DiskInfo" +
                            Attribute("Capacity", Decimal(double(disk->Size()))) +
                            Attribute("UsedSize", Decimal(double(disk->UsedBytes()))) +
                            Attribute("EncryptOption", config_.Encrypts() ? "1" : "0") +
                            Attribute("EncodeTechnique", config_.Compresses() ? "1" : "0") +
                            Attribute("Password", password) + " /></DiskReadAck></TolvikQuarn>";
    {
        std::lock_guard lock(mutex_);
        disk_ = std::move(disk);
        diskPath_ = std::move(path);
    }
    Respond("R28", xml);
}

// The lock order is streamerMutex_ and then mutex_, the same order StopStream and Detach follow.
// Any earlier stream is stopped even when no new one can start.
void ServerSession::StartStream(std::int64_t lastWritten) {
    std::lock_guard streamLock(streamerMutex_);
    StopStreamLocked();
    std::lock_guard lock(mutex_);
    if (!disk_ || channel_ == nullptr) {
        log_("no disk prepared: nothing to stream");
        return;
    }
    // The stream keeps this connection: Attach and Detach stop the stream before the session changes connection.
    streamer_ = std::jthread(
        [this, channel = channel_, lastWritten](std::stop_token stop) { Stream(stop, *channel, lastWritten); });
}

void ServerSession::StopStream() {
    std::lock_guard lock(streamerMutex_);
    StopStreamLocked();
}

// The notify wakes a thread stalled in Stream; otherwise, the stop is seen only once the next
// block has been encoded, so the join can wait out one block's encoding and sending.
void ServerSession::StopStreamLocked() {
    if (streamer_.joinable()) {
        streamer_.request_stop();
        stallWake_.notify_all();
        streamer_.join();
    }
}

// ResetEveryBlocks counts the blocks of this stream only, so it fires again on each new
// connection; ResetAfterBlocks counts the session's blocks and fires once. With ResetAfterBlocks =
// 3, the reset follows the third block, or with ResetMidBlock, it cuts the fourth.
bool ServerSession::ResetDue(std::int64_t sentByStream) {
    if (sentByStream == faults_.ResetEveryBlocks) {
        return true;
    }
    return blocksSent_ == faults_.ResetAfterBlocks && !std::exchange(resetDone_, true);
}

// Only blocks after lastWritten are sent: with blocks {40, 41, 42} and lastWritten 41, only 42
// goes out, and -1 sends all of them. A stored disk that lacks a block makes at() throw, which
// ends the stream through the std::exception handler.
void ServerSession::Stream(std::stop_token stop, FrameChannel& channel, std::int64_t lastWritten) {
    log_("streaming after block " + std::to_string(lastWritten));
    try {
        const StreamBlockEncoder encoder(config_.Blocks, config_.NewerGeneration(), config_.StreamPassword);
        std::vector<std::int64_t> blocks;
        std::copy_if(disk_->AllocatedBlocks().begin(), disk_->AllocatedBlocks().end(), std::back_inserter(blocks),
                     [&](std::int64_t block) { return block > lastWritten; });
        // Blocks encoded beforehand are only sent; others are read and encoded ahead while the ones before them
        // are sent.
        const EncodedBlockStore::Disk* stored = encoded_.Find(diskPath_, disk_->AllocatedBlocks());
        std::optional<BlockEncodingPipeline> pipeline;
        if (stored == nullptr) {
            pipeline.emplace(*disk_, blocks, config_, BlockEncodingPipeline::DefaultWorkers());
        }
        std::vector<std::uint8_t> encoded;
        std::vector<std::uint8_t> faulty;
        std::int64_t sentByStream = 0;
        for (const std::int64_t number : blocks) {
            const std::vector<std::uint8_t>* block = &encoded;
            if (stored != nullptr) {
                block = &stored->Blocks.at(number);
            } else {
                pipeline->Next(encoded);
            }
            if (stop.stop_requested()) {
                return;
            }
            // The fault indexes compare with blocksSent_, the session's count, so they keep
            // counting across resumes. The corrupt block is filled with 0xFF from the newer
            // generation's payload offset, whichever generation is configured.
            if (blocksSent_ == faults_.CorruptBlock) {
                encoded = *block;
                block = &encoded;
                std::fill(encoded.begin() + data_block::kNewerPayloadOffset, encoded.end(), 0xFF);
            }
            const std::vector<std::uint8_t>& sent =
                WithBlockFaults(faults_, config_, blocksSent_, number, *block, faulty);
            if (faults_.ResetMidBlock && ResetDue(sentByStream)) {
                channel.SendHalfBlock(sent);
                channel.Close(true);
                log_("fault: reset the connection in the middle of the block after " + std::to_string(blocksSent_));
                return;
            }
            channel.SendBlock(sent);
            ++blocksSent_;
            ++sentByStream;
            if (!faults_.ResetMidBlock && ResetDue(sentByStream)) {
                channel.Close(true);
                log_("fault: reset the connection after " + std::to_string(blocksSent_) + " blocks");
                return;
            }
            // The stall waits with a predicate that never becomes true, so only a stop request
            // ends it, and the stream then returns without sending the end-of-data block.
            if (blocksSent_ == faults_.StallAfterBlocks && !stallDone_) {
                stallDone_ = true;
                log_("fault: stalling after " + std::to_string(blocksSent_) + " blocks");
                std::unique_lock stallLock(stallMutex_);
                stallWake_.wait(stallLock, stop, [] { return false; });
                return;
            }
        }
        channel.SendBlock(encoder.EndOfData());
        log_("R30 sent after " + std::to_string(blocksSent_) + " blocks");
    } catch (const std::string& error) {
        log_("stream ended: " + error);
    } catch (const std::exception& error) {
        log_(std::string("stream ended: ") + error.what());
    }
}
