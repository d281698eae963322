/*
 * Tests the logging facade, which sends each thread's records to a logger chosen when the thread
 * binds: the server logger if its name was registered by then, otherwise the unknown logger, with
 * errors also going to the error logger. The fixture puts a capturing appender on those three
 * loggers, and each test logs on threads it starts and joins before reading the captured events,
 * so the vector is only read once the writers have ended.
 */
#include "logging/LoggingFacade.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>

namespace {

using namespace resurgo::logging;

// One record as the appender saw it: the logger it reached, its log4cplus level, the formatted
// message and the function name set by LOG_SCOPE.
struct CapturedEvent {
    std::string logger;
    int level;
    std::string message;
    std::string function;
};

// Records every event it is given, so tests can see where each record went.
class CapturingAppender : public log4cplus::Appender {
public:
    explicit CapturingAppender(std::vector<CapturedEvent>& events) : events_(events) {}
    ~CapturingAppender() override { destructorImpl(); }
    void close() override {}

protected:
    // Runs for each event that reaches a logger carrying this appender; events_ refers to the
    // fixture's vector, which is why TearDown takes the appenders off again.
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        events_.push_back({event.getLoggerName(), event.getLogLevel(), event.getMessage(), event.getFunction()});
    }

private:
    std::vector<CapturedEvent>& events_;
};

// Each test runs its logging on fresh threads, since a thread's first binding is final.
class LoggingFacadeTest : public ::testing::Test {
protected:
    // Replaces whatever appenders the three loggers had with a fresh capturing one; additivity off
    // keeps records from also reaching parent loggers.
    void SetUp() override {
        for (const char* name : {kServerLoggerName, kUnknownLoggerName, kErrorLoggerName}) {
            auto logger = log4cplus::Logger::getInstance(name);
            logger.removeAllAppenders();
            logger.setAdditivity(false);
            logger.addAppender(log4cplus::SharedAppenderPtr(new CapturingAppender(events_)));
        }
    }
    void TearDown() override {
        for (const char* name : {kServerLoggerName, kUnknownLoggerName, kErrorLoggerName}) {
            log4cplus::Logger::getInstance(name).removeAllAppenders();
        }
    }
    // Registers the server name under the facade's mutex and skips it when already present, so
    // every test in the process may call it.
    static void RegisterServerLogger() {
        std::lock_guard lock(LoggingMutex());
        if (!IsLoggerNameRegistered(kServerLoggerName)) {
            RegisterLoggerName(kServerLoggerName);
        }
    }
    std::vector<CapturedEvent> events_;
};

TEST_F(LoggingFacadeTest, RoutesByThreadBindingAndFirstBindingWins) {
    // Bound before "lkserver" exists: stays on lkunknown even after the registration.
    std::thread early([] {
        BindThreadLogger();
        RegisterServerLogger();
        BindThreadLogger();
        LOG_SCOPE("Early::Run");
        LogInfo("early ", 1);
    });
    early.join();
    std::thread late([] {
        BindThreadLogger();
        LOG_SCOPE("Late::Run");
        LogInfo("late ", 2);
        LogWarn("careful");
    });
    late.join();
    // A thread that never calls BindThreadLogger still logs, and its record lands on the unknown
    // logger.
    std::thread unbound([] {
        LOG_SCOPE("Unbound::Run");
        LogInfo("unbound");
    });
    unbound.join();

    ASSERT_EQ(events_.size(), 4u);
    EXPECT_EQ(events_[0].logger, kUnknownLoggerName);
    EXPECT_EQ(events_[0].message, "early 1");
    EXPECT_EQ(events_[0].function, "Early::Run");
    EXPECT_EQ(events_[1].logger, kServerLoggerName);
    EXPECT_EQ(events_[1].message, "late 2");
    EXPECT_EQ(events_[2].logger, kServerLoggerName);
    EXPECT_EQ(events_[2].level, log4cplus::WARN_LOG_LEVEL);
    // Warnings carry a suffix with the base file name and line, while the info record above
    // matched with no suffix at all.
    EXPECT_TRUE(events_[2].message.starts_with("careful [LoggingFacadeTest.cpp:"));
    EXPECT_EQ(events_[3].logger, kUnknownLoggerName);
}

// An error reaches the error logger first and then the thread's bound logger with the same text;
// narrow and wide arguments are joined into one message before the location suffix.
TEST_F(LoggingFacadeTest, ErrorIsWrittenTwiceWithLocationSuffix) {
    RegisterServerLogger();
    int line = 0;
    std::thread bound([&line] {
        BindThreadLogger();
        LOG_SCOPE("SocketWrapper::ReceiveData");
        line = __LINE__ + 1;
        LogError("receive failed, code ", -1, L" wide");
    });
    bound.join();

    ASSERT_EQ(events_.size(), 2u);
    const std::string expected = "receive failed, code -1 wide [LoggingFacadeTest.cpp:" + std::to_string(line) + "]";
    EXPECT_EQ(events_[0].logger, kErrorLoggerName);
    EXPECT_EQ(events_[1].logger, kServerLoggerName);
    for (const auto& event : events_) {
        EXPECT_EQ(event.message, expected);
        EXPECT_EQ(event.level, log4cplus::ERROR_LOG_LEVEL);
    }
}

TEST_F(LoggingFacadeTest, UnbindRemovesTheEntryAndDisabledLevelsWriteNothing) {
    RegisterServerLogger();
    std::thread worker([] {
        BindThreadLogger();
        EXPECT_EQ(BoundLoggerName(), kServerLoggerName);
        UnbindThreadLogger();
        EXPECT_EQ(BoundLoggerName(), kUnknownLoggerName);
    });
    worker.join();

    auto unknown = log4cplus::Logger::getInstance(kUnknownLoggerName);
    // With the unknown logger off, the info is dropped and the error appears once, on the error
    // logger, which keeps its own level.
    unknown.setLogLevel(log4cplus::OFF_LOG_LEVEL);
    std::thread quiet([] {
        LOG_SCOPE("Quiet::Run");
        LogInfo("dropped");
        LogError("only on errorLog");
    });
    quiet.join();
    unknown.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].logger, kErrorLoggerName);
}

// Backslash and slash both count as separators, and a name with neither comes back whole.
TEST(SourceBaseName, CutsAtTheLastSeparator) {
    EXPECT_EQ(SourceBaseName("C:\\src\\Util\\SocketFactory.cpp"), "SocketFactory.cpp");
    EXPECT_EQ(SourceBaseName("/src/transport/SocketWrapper.cpp"), "SocketWrapper.cpp");
    EXPECT_EQ(SourceBaseName("plain.cpp"), "plain.cpp");
}

}  // namespace
