// The socket wrapper on connected socket pairs of this process: framing of what it sends, the send failures and
// their reconnection outcomes, and the receive loop for every reconnection role.
#include <gtest/gtest.h>

#include <functional>

#include "TransportTestSupport.h"

namespace {

using transport_test::Frame;
using transport_test::ReadBytes;
using transport_test::RecordingWrapper;
using transport_test::SocketPair;
using transport_test::WriteAll;

// A coordinator whose reconnection does what the test says.
class ScriptedCoordinator : public ReconnectionCoordinator {
public:
    explicit ScriptedCoordinator(std::function<bool()> reconnect) : reconnect_(std::move(reconnect)) {}
    // Each call is counted before the script runs, so a test can tell how many times the wrapper
    // asked for a reconnection, including calls whose script fails.
    bool CheckAndReconnect() override {
        ++calls;
        return reconnect_();
    }
    int calls = 0;

private:
    std::function<bool()> reconnect_;
};

class SocketWrapperTest : public ::testing::Test {
protected:
    // Every test starts with the wrapper marked connected and holding the local end of `pair`; the
    // test writes to or reads from `pair.peer` as the remote side.
    void SetUp() override {
        wrapper.statusBlock = std::make_shared<SocketStatusBlock>();
        wrapper.SetStatus(SocketWrapper::kStatusConnected, 1);
        wrapper.Adopt(pair.ReleaseLocal());
    }
    // Attaches a coordinator that moves the wrapper to `next` (or fails when `next` is null).
    ScriptedCoordinator& AttachCoordinator(SocketPair* next) {
        // The scripted reconnection does what a real one would leave behind: old descriptors
        // closed, a fresh connected descriptor adopted, and a reset splitter, so bytes left over
        // from the old stream are not joined to the new one.
        auto coordinator = std::make_unique<ScriptedCoordinator>([this, next] {
            if (next == nullptr) {
                return false;
            }
            wrapper.CloseSockets();
            wrapper.Adopt(next->ReleaseLocal());
            wrapper.splitter.Reset();
            return true;
        });
        // The wrapper takes ownership of the coordinator, so this reference stays usable only
        // while that coordinator is still attached.
        ScriptedCoordinator& result = *coordinator;
        wrapper.reconnectionUtil = std::move(coordinator);
        return result;
    }
    // Returns the text ReceiveData throws, or "no exception" when the loop returns normally, so
    // one EXPECT_EQ covers both outcomes.
    std::string ReceiveFailure() {
        try {
            wrapper.ReceiveData();
        } catch (const std::string& text) {
            return text;
        }
        return "no exception";
    }
    int Status(int index) const { return wrapper.GetStatus(index); }

    SocketPair pair;
    RecordingWrapper wrapper;
};

TEST_F(SocketWrapperTest, CodedMessagesCarryTheirLengthField) {
    struct Case {
        std::string code;
        std::size_t payload;
        std::string lengthField;
    } const cases[] = {{"R29", 0, "0003"}, {"R20", 996, "0999"}, {"R20", 997, "1000"}, {"106", 9996, "9999"}};
    for (const auto& c : cases) {
        const std::string payload(c.payload, 'p');
        EXPECT_EQ(wrapper.SendCodedMessage(c.code, payload), static_cast<int>(c.payload + 7));
        EXPECT_EQ(ReadBytes(pair.peer, c.payload + 7), c.lengthField + c.code + payload);
    }
    // A 9997-byte payload plus its code is 10000 bytes, one more than four digits can express, so
    // the wrapper throws instead of sending.
    try {
        wrapper.SendCodedMessage("106", std::string(9997, 'p'));
        ADD_FAILURE() << "a message of 10000 bytes was sent";
    } catch (const std::string& text) {
        EXPECT_EQ(text, " Message of 10000 bytes does not fit into one frame");
    }
    // A zero-millisecond poll confirms that the refused message left no partial bytes on the wire.
    EXPECT_FALSE(transport_test::AnythingArrives(pair.peer, std::chrono::milliseconds(0)));
}

TEST_F(SocketWrapperTest, DataChunksOf7200Bytes) {
    // Byte values cycle through 0..250 (zero bytes included), so a chunk boundary in the wrong
    // place or a byte dropped at a zero would make the comparison fail.
    std::string data(7201, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i % 251);
    }
    // 7201 bytes split into a full 7200-byte chunk with length field 7203 (7200 + 3 for "106"),
    // then a 1-byte chunk with length field 0004. That adds up to 7207 + 8 = 7215 bytes on the
    // wire.
    EXPECT_EQ(wrapper.SendDataChunks(data.data(), 7201), 7207 + 8);
    EXPECT_EQ(ReadBytes(pair.peer, 7215), "7203106" + data.substr(0, 7200) + "0004106" + data.substr(7200));
}

TEST_F(SocketWrapperTest, SendFailuresWithoutAWorkingReconnection) {
    struct Case {
        int role;
        bool enabled;
        bool coordinator;
        std::string text;
        bool failedForGood;
    } const cases[] = {
        {0, true, true, "The send got failed ,the reconnection will be done only for proxy client module", false},
        {1, true, true, "The send got failed ,the reconnection will be done only for proxy client module", false},
        {2, false, true, "The send got failed ,reconnection disabled", true},
        {2, true, false, "Reconnection is not supported  here for this connection", true},
        {2, true, true, std::string(SocketWrapper::kReconnectionWindowText), true},
    };
    // Each case gets its own pair and wrapper. Closing the peer before the send makes the send
    // fail, so only the reconnection decision differs between cases.
    for (const auto& c : cases) {
        SocketPair broken;
        RecordingWrapper sender;
        sender.statusBlock = std::make_shared<SocketStatusBlock>();
        sender.SetStatus(SocketWrapper::kStatusConnected, 1);
        sender.Adopt(broken.ReleaseLocal());
        broken.ClosePeer();
        sender.reconnectionRole = c.role;
        sender.isReconnectionEnabled = c.enabled;
        if (c.coordinator) {
            sender.reconnectionUtil = std::make_unique<ScriptedCoordinator>([] { return false; });
        }
        try {
            sender.SendCodedMessage("R29", "");
            ADD_FAILURE() << "role " << c.role << ": no exception";
        } catch (const std::string& text) {
            EXPECT_EQ(text, c.text);
        }
        // Roles 0 and 1 keep the connection marked connected and not failed. Every case that is
        // failed for good clears the connected status and sets the failed status.
        EXPECT_EQ(sender.GetStatus(SocketWrapper::kStatusReconnectionFailed), c.failedForGood ? 1 : 0) << c.text;
        EXPECT_EQ(sender.GetStatus(SocketWrapper::kStatusConnected), c.failedForGood ? 0 : 1) << c.text;
        EXPECT_FALSE(sender.m_IsSocketReconnected);
    }
}

TEST_F(SocketWrapperTest, SendAcrossAReconnectionIsNotResentButChunksAre) {
    SocketPair next;
    ScriptedCoordinator& coordinator = AttachCoordinator(&next);
    wrapper.reconnectionRole = SocketWrapper::kReconnectActively;
    pair.ClosePeer();

    // After a successful reconnection the coded message is reported as -1 and is not sent again on
    // the new connection, as the empty poll on `next.peer` shows.
    EXPECT_EQ(wrapper.SendCodedMessage("R31", "lost"), -1);
    EXPECT_EQ(coordinator.calls, 1);
    EXPECT_TRUE(wrapper.m_IsSocketReconnected);
    EXPECT_FALSE(transport_test::AnythingArrives(next.peer, std::chrono::milliseconds(0)));

    // The chunk that met the broken connection goes again on the new one.
    SocketPair third;
    AttachCoordinator(&third);
    next.ClosePeer();
    const std::string data(7201, 'd');
    // Unlike coded messages, the chunk that hit the broken connection is resent after
    // reconnecting. Both chunks arrive on `third`, and the full 7215 bytes are reported.
    EXPECT_EQ(wrapper.SendDataChunks(data.data(), 7201), 7215);
    EXPECT_EQ(ReadBytes(third.peer, 7215), "7203106" + data.substr(0, 7200) + "0004106d");
}

TEST_F(SocketWrapperTest, ReceiveLoopHandsOverMessagesUntilThePeerCloses) {
    // The "999" frame is expected not to reach ProcessBuffer: 54 frames yield 53 messages, and
    // message 1 is the R21 message rather than "999".
    std::string stream = Frame("C86") + Frame("999") + Frame("106R21<x/>") + Frame("C87");
    for (int i = 0; i < 50; ++i) {
        stream += Frame("106" + std::string(static_cast<std::size_t>(i * 97 % 7200 + 1), 'b'));
    }
    std::thread peer([&] {
        // Odd-sized writes, so the loop meets messages cut anywhere.
        for (std::size_t offset = 0; offset < stream.size(); offset += 1237) {
            // Writes of 1237 bytes cut frames at arbitrary points, including inside a length
            // field, so the loop has to reassemble messages across reads.
            WriteAll(pair.peer, stream.substr(offset, 1237));
        }
        pair.ClosePeer();
    });
    EXPECT_TRUE(wrapper.ReceiveData());
    peer.join();
    ASSERT_EQ(wrapper.messages.size(), 53u);
    EXPECT_EQ(wrapper.messages[1], "106R21<x/>");
    // The last chunk's payload is 49 * 97 % 7200 + 1 = 4754 bytes, and the handed-over message
    // adds the three-byte code "106", giving 4757.
    EXPECT_EQ(wrapper.messages.back().size(), static_cast<std::size_t>(49 * 97 % 7200 + 4));
    // When the peer closes cleanly, the loop returns true, marks the wrapper stopped and
    // disconnected, and invalidates the socket, but does not flag connectionLost.
    EXPECT_EQ(Status(SocketWrapper::kStatusConnected), 0);
    EXPECT_TRUE(wrapper.stopRequested);
    EXPECT_FALSE(wrapper.isSocketInitialized);
    EXPECT_EQ(wrapper.remoteSocket, INVALID_SOCKET);
    EXPECT_FALSE(wrapper.connectionLost);
}

TEST_F(SocketWrapperTest, FramingErrorWithoutReconnectionEndsTheLoopAsConnectionLost) {
    // "abcd" is not a numeric length field. With no coordinator attached, the loop ends with
    // connectionLost set. "C86" may or may not have been handed over, depending on whether it
    // arrived in the same read as the bad bytes.
    WriteAll(pair.peer, Frame("C86") + "abcd" + std::string(20, 'x'));
    EXPECT_TRUE(wrapper.ReceiveData());
    EXPECT_TRUE(wrapper.connectionLost);
    EXPECT_LE(wrapper.messages.size(), 1u);
    EXPECT_FALSE(wrapper.isSocketInitialized);
}

TEST_F(SocketWrapperTest, FramingErrorReconnectsActivelyAndGoesOn) {
    SocketPair next;
    // The replacement stream is written and closed in advance, so after the reconnection the loop
    // reads "692" and "B82" and then ends at the peer's close.
    WriteAll(next.peer, Frame("692") + Frame("B82"));
    next.ClosePeer();
    ScriptedCoordinator& coordinator = AttachCoordinator(&next);
    wrapper.reconnectionRole = SocketWrapper::kReconnectActively;
    // The "0000" length field is the framing error that triggers the reconnection. The "C87" frame
    // behind it is on the abandoned connection and must not appear among the messages.
    WriteAll(pair.peer, Frame("C86") + "0000" + Frame("C87"));

    EXPECT_TRUE(wrapper.ReceiveData());
    EXPECT_EQ(coordinator.calls, 1);
    EXPECT_TRUE(wrapper.m_IsSocketReconnected);
    EXPECT_FALSE(wrapper.connectionLost);
    // "C86" may have been dropped with the chunk that held the error; what came after the bad prefix never counts.
    std::vector<std::string> tail(wrapper.messages.end() - 2, wrapper.messages.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"692", "B82"}));
    EXPECT_LE(wrapper.messages.size(), 3u);
}

TEST_F(SocketWrapperTest, StopFlagEndsTheLoopAfterAReconnection) {
    SocketPair next;
    AttachCoordinator(&next);
    wrapper.reconnectionRole = SocketWrapper::kReconnectActively;
    // With this status set, a failed receive ends the loop as connection lost instead of calling
    // the coordinator.
    wrapper.SetStatus(SocketWrapper::kStatusStopInsteadOfReconnecting, 1);
    pair.ClosePeer();
    wrapper.CloseSockets();  // the next receive fails
    EXPECT_TRUE(wrapper.ReceiveData());
    EXPECT_TRUE(wrapper.connectionLost);
}

TEST_F(SocketWrapperTest, FailedReconnectionEndsTheLoopWithItsText) {
    AttachCoordinator(nullptr);
    wrapper.reconnectionRole = SocketWrapper::kReconnectActively;
    wrapper.CloseSockets();
    // A coordinator that fails makes the loop throw the window text, prefixed with the
    // connection-problem text. The wrapper is also marked failed, disconnected and stopped.
    EXPECT_EQ(ReceiveFailure(),
              "There were some problem in connecting Socket " + std::string(SocketWrapper::kReconnectionWindowText));
    EXPECT_EQ(Status(SocketWrapper::kStatusReconnectionFailed), 1);
    EXPECT_EQ(Status(SocketWrapper::kStatusConnected), 0);
    EXPECT_TRUE(wrapper.stopRequested);

    // A wrapper with no coordinator at all still throws when its role asks for active
    // reconnection, but with the not-supported text instead.
    RecordingWrapper noCoordinator;
    noCoordinator.reconnectionRole = SocketWrapper::kReconnectActively;
    try {
        noCoordinator.ReceiveData();
        ADD_FAILURE() << "no exception";
    } catch (const std::string& text) {
        EXPECT_EQ(text,
                  "There were some problem in connecting Socket Reconnection is not supported  here for this "
                  "connection");
    }
}

TEST_F(SocketWrapperTest, HandlerFailureEndsTheLoopQuietly) {
    // The handler throws on "BAD". The loop then returns true without flagging connectionLost, so
    // "C87" after it is never handed over.
    wrapper.failingCode = "BAD";
    WriteAll(pair.peer, Frame("C86") + Frame("BAD") + Frame("C87"));
    EXPECT_TRUE(wrapper.ReceiveData());
    EXPECT_EQ(wrapper.messages, std::vector<std::string>{"C86"});
    EXPECT_FALSE(wrapper.connectionLost);
    EXPECT_FALSE(wrapper.isSocketInitialized);
}

TEST_F(SocketWrapperTest, WaitingForThePeerToReconnect) {
    wrapper.reconnectionRole = SocketWrapper::kWaitForPeer;
    wrapper.CloseSockets();
    SocketPair next;
    WriteAll(next.peer, Frame("692"));
    next.ClosePeer();
    // The second thread takes the accepting side's part: once the wrapper reports that it is
    // waiting for the peer, it adopts the new descriptor and raises m_IsSocketReconnected.
    std::thread peerSide([&] {
        // What the accepting side does once the peer is back: hand over the new connection.
        transport_test::WaitFor([&] { return Status(SocketWrapper::kStatusWaitingForPeer) == 1; });
        wrapper.Adopt(next.ReleaseLocal());
        wrapper.m_IsSocketReconnected = true;
    });
    EXPECT_TRUE(wrapper.ReceiveData());
    peerSide.join();
    EXPECT_EQ(wrapper.messages, std::vector<std::string>{"692"});
    EXPECT_EQ(Status(SocketWrapper::kStatusWaitingForPeer), 0);
    // The loop consumes the reconnected flag and clears the waiting status, then reads "692" from
    // the new connection until that peer closes.
    EXPECT_FALSE(wrapper.m_IsSocketReconnected);
}

TEST_F(SocketWrapperTest, WaitingForThePeerEndsOnStopOrWhenDisabled) {
    wrapper.reconnectionRole = SocketWrapper::kWaitForPeer;
    wrapper.CloseSockets();
    std::thread stopper([&] {
        transport_test::WaitFor([&] { return Status(SocketWrapper::kStatusWaitingForPeer) == 1; });
        wrapper.stopRequested = true;
    });
    // A stop request made while waiting ends the wait with the timeout text and marks the
    // reconnection as failed.
    EXPECT_EQ(ReceiveFailure(), "There were some problem in connecting Socket Reconnection Timeout reached");
    stopper.join();
    EXPECT_EQ(Status(SocketWrapper::kStatusReconnectionFailed), 1);

    RecordingWrapper disabled;
    disabled.reconnectionRole = SocketWrapper::kWaitForPeer;
    // With reconnection disabled, the waiting role refuses to wait at all: it throws at once and
    // sets connectionLost.
    disabled.isReconnectionEnabled = false;
    try {
        disabled.ReceiveData();
        ADD_FAILURE() << "no exception";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "There were some problem in connecting Socket Reconnection disabled, hence wait not needed");
    }
    EXPECT_TRUE(disabled.connectionLost);
}

}  // namespace
