// resurgo-backup-server: the reference backup server, the peer of the console's direct streaming in tests,
// benchmarks and the demo.
//
//   resurgo-backup-server --root DIR --config FILE [--listen ADDRESS] [--port N] [--port-file F]
//                         [--reset-after N] [--stall-after N] [--refuse CODE] [--no-restore-points]
//                         [--corrupt-block N] [--chunk-size N] [--keep-alives] [--preencode]
//                         [--silent] [--endless-text] [--garbled-answers] [--late-answer CODE:SECONDS]
//                         [--malformed-password]
//                         [--short-payload N] [--inflate-block N] [--empty-block N] [--renumber-block N:NUMBER]
//                         [--reset-every N] [--reset-mid-block] [--reject-reconnects K] [--no-reconnect-ack]
//                         [--reset-after-ack] [--reset-on-request CODE] [--reset-on-signal]
//                         [--session-id-file F]
//
// DIR holds one folder per restore point (see BackupCatalog.h); FILE is the configuration (ServerConfig.h). The
// server listens on 127.0.0.1 port 32004 unless told otherwise; --port 0 takes a free port, which --port-file
// receives. Each request is logged on standard error. The fault options serve the client's reliability tests.
// --preencode encodes every disk before the server listens and keeps the blocks in memory, so that streams only
// send them (benchmarks: the client, not the server's encoder, is measured).
//
// A client that loses its connection resumes its session on a new one: "69A" with the session identifier, answered
// by "692", then "R32" naming the last block it wrote; the stream goes on with the first allocated block above
// it. The faults of that path: --reset-every N resets every connection after N blocks sent on it;
// --reset-mid-block moves the resets of --reset-after and --reset-every into the middle of the next block's frames
// (alone: one reset in the middle of the fourth block); --reject-reconnects K resets the connections of a
// session's first K "69A"; --no-reconnect-ack never answers "69A"; --reset-after-ack resets the connection right
// after a session's first "692". --reset-on-request CODE resets the connection when request CODE arrives (R20: a
// reset before authentication), and --reset-on-signal makes SIGUSR1 reset every connection. --session-id-file F
// appends every session identifier given out to F, for tests that show the client never reveals it.

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "BackupServer.h"
#include "cli/CliArguments.h"
#include "platform/CoreDumps.h"

namespace {

constexpr const char* kUsage =
    "usage: resurgo-backup-server --root DIR --config FILE [--listen ADDRESS] [--port N] [--port-file F]\n"
    "       [--reset-after N] [--stall-after N] [--refuse CODE] [--no-restore-points] [--corrupt-block N]\n"
    "       [--chunk-size N] [--keep-alives] [--preencode]\n"
    "       [--silent] [--endless-text] [--garbled-answers] [--late-answer CODE:SECONDS] [--malformed-password]\n"
    "       [--short-payload N] [--inflate-block N] [--empty-block N] [--renumber-block N:NUMBER]\n"
    "       [--reset-every N] [--reset-mid-block] [--reject-reconnects K] [--no-reconnect-ack] [--reset-after-ack]\n"
    "       [--reset-on-request CODE] [--reset-on-signal] [--session-id-file F]\n";

constexpr const char* kHelp =
    "Serves the backup sets of DIR to the console's direct streaming: authentication, restore points, disk\n"
    "listings and block streams (LZ4, AES), with reconnection and resume. Each request is logged on stderr.\n"
    "  --root DIR            one folder per restore point, each holding image chains and their listing\n"
    "  --config FILE         key = value lines: auth-code, build-number, block-type (plain, 4, 5, 6),\n"
    "                        stream-password, image-password, host-name\n"
    "  --listen ADDRESS      the IPv4 address listened on (127.0.0.1); any other is reachable from the network\n"
    "  --port N              the port (32004; 0 takes a free one)\n"
    "  --port-file F         receives the port listened on\n"
    "  --preencode           encodes every disk before listening and sends the kept blocks\n"
    "  --session-id-file F   appends every session identifier given out to F\n"
    "Faults, for reliability tests:\n"
    "  --reset-after N, --stall-after N\n"
    "                        resets the connection, or stops sending, after N blocks\n"
    "  --refuse CODE         refuses every authorization with the error code CODE\n"
    "  --no-restore-points   lists no restore point\n"
    "  --corrupt-block N, --short-payload N, --inflate-block N, --empty-block N\n"
    "                        block N is garbled, cut to half its payload, inflates to 8 MiB, or holds no data\n"
    "  --renumber-block N:NUMBER\n"
    "                        block N carries the block number NUMBER\n"
    "  --chunk-size N        sends text answers in chunks of N bytes (7200)\n"
    "  --keep-alives         sends a keep-alive frame between any two frames\n"
    "  --silent, --endless-text, --garbled-answers, --malformed-password\n"
    "                        answers nothing; text that never ends; answers that are no XML; a password cut short\n"
    "  --late-answer CODE:SECONDS\n"
    "                        answers request CODE after SECONDS\n"
    "  --reset-every N       resets every connection after N blocks sent on it\n"
    "  --reset-mid-block     moves those resets into the middle of a block's frames\n"
    "  --reject-reconnects K resets the connections of a session's first K reconnections\n"
    "  --no-reconnect-ack    never answers a reconnection\n"
    "  --reset-after-ack     resets the connection right after the first reconnection answer\n"
    "  --reset-on-request CODE\n"
    "                        resets the connection when request CODE arrives\n"
    "  --reset-on-signal     SIGUSR1 resets every connection\n"
    "Example:\n"
    "  resurgo-backup-server --root /srv/backups --config /etc/resurgo/server.conf --port 32004\n"
    "Exit status: 0 stopped; 1 failure; 2 a command line that does not fit the usage.\n";

// A server on an address other than loopback serves backups to whoever reaches it.
bool IsLoopback(const std::string& address) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

long Number(const CliArguments& arguments, const std::string& option, long fallback, long low, long high) {
    const std::optional<std::string> text = arguments.Value(option);
    if (!text) {
        return fallback;
    }
    std::size_t used = 0;
    long value = 0;
    try {
        value = std::stol(*text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text->size() || value < low || value > high) {
        throw UsageError(option + " takes a number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return value;
}

// --renumber-block INDEX:NUMBER: the block sent as INDEX carries the block number NUMBER (any 64-bit value).
void RenumberedBlock(const CliArguments& arguments, ServerFaults& faults) {
    const std::optional<std::string> text = arguments.Value("--renumber-block");
    if (!text) {
        return;
    }
    const auto colon = text->find(':');
    std::size_t indexUsed = 0;
    std::size_t numberUsed = 0;
    try {
        faults.RenumberedBlock = std::stoll(text->substr(0, colon), &indexUsed);
        faults.RenumberedBlockNumber = std::stoll(text->substr(colon + 1), &numberUsed);
    } catch (const std::exception&) {
        indexUsed = 0;
    }
    if (colon == std::string::npos || indexUsed != colon || numberUsed != text->size() - colon - 1 ||
        faults.RenumberedBlock < 0) {
        throw UsageError("--renumber-block takes INDEX:NUMBER");
    }
}

}  // namespace

int main(int argc, char** argv) {
    DisableCoreDumps();
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        std::printf("%s%s", kUsage, kHelp);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("resurgo-backup-server %s\n", RESURGO_VERSION);
        return 0;
    }
    try {
        const CliArguments arguments(
            args,
            {"--root", "--config", "--listen", "--port", "--port-file", "--reset-after", "--stall-after", "--refuse",
             "--corrupt-block", "--chunk-size", "--late-answer", "--short-payload", "--inflate-block", "--empty-block",
             "--renumber-block", "--reset-every", "--reject-reconnects", "--reset-on-request", "--session-id-file"},
            {"--no-restore-points", "--keep-alives", "--preencode", "--silent", "--endless-text", "--garbled-answers",
             "--malformed-password", "--reset-mid-block", "--no-reconnect-ack", "--reset-after-ack",
             "--reset-on-signal"});
        const std::optional<std::string> root = arguments.Value("--root");
        const std::optional<std::string> configPath = arguments.Value("--config");
        if (!root || !configPath || !arguments.Positional().empty()) {
            throw UsageError("--root DIR and --config FILE expected");
        }
        struct stat st {};
        const int rootError = ::stat(root->c_str(), &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? 0 : ENOTDIR);
        if (rootError != 0) {
            std::fprintf(stderr, "resurgo-backup-server: %s: %s\n", root->c_str(), std::strerror(rootError));
            return 1;
        }
        ServerFaults faults;
        faults.ResetAfterBlocks = Number(arguments, "--reset-after", -1, 1, 1L << 40);
        faults.StallAfterBlocks = Number(arguments, "--stall-after", -1, 1, 1L << 40);
        faults.CorruptBlock = Number(arguments, "--corrupt-block", -1, 0, 1L << 40);
        faults.ChunkSize = static_cast<int>(Number(arguments, "--chunk-size", 0, 1, 7200));
        faults.RefuseCode = arguments.Value("--refuse").value_or("");
        faults.NoRestorePoints = arguments.Flag("--no-restore-points");
        faults.KeepAlives = arguments.Flag("--keep-alives");
        faults.Silent = arguments.Flag("--silent");
        faults.EndlessText = arguments.Flag("--endless-text");
        faults.GarbledAnswers = arguments.Flag("--garbled-answers");
        faults.MalformedPassword = arguments.Flag("--malformed-password");
        if (const std::optional<std::string> late = arguments.Value("--late-answer")) {
            const auto colon = late->find(':');
            faults.LateAnswerCode = late->substr(0, colon);
            try {
                faults.LateAnswerSeconds = colon == std::string::npos ? -1 : std::stoi(late->substr(colon + 1));
            } catch (const std::exception&) {
                faults.LateAnswerSeconds = -1;
            }
            if (faults.LateAnswerCode.size() != 3 || faults.LateAnswerSeconds < 1) {
                throw UsageError("--late-answer takes CODE:SECONDS");
            }
        }
        faults.ShortPayloadBlock = Number(arguments, "--short-payload", -1, 0, 1L << 40);
        faults.InflatingBlock = Number(arguments, "--inflate-block", -1, 0, 1L << 40);
        faults.EmptyBlock = Number(arguments, "--empty-block", -1, 0, 1L << 40);
        RenumberedBlock(arguments, faults);
        faults.ResetEveryBlocks = Number(arguments, "--reset-every", -1, 1, 1L << 40);
        faults.ResetMidBlock = arguments.Flag("--reset-mid-block");
        if (faults.ResetMidBlock && faults.ResetEveryBlocks < 0 && faults.ResetAfterBlocks < 0) {
            faults.ResetAfterBlocks = 3;
        }
        faults.RejectReconnects = static_cast<int>(Number(arguments, "--reject-reconnects", 0, 1, 1000000));
        faults.NoReconnectAck = arguments.Flag("--no-reconnect-ack");
        faults.ResetAfterAck = arguments.Flag("--reset-after-ack");
        faults.ResetOnRequest = arguments.Value("--reset-on-request").value_or("");
        if (arguments.Value("--reset-on-request") && faults.ResetOnRequest.size() != 3) {
            throw UsageError("--reset-on-request takes a three-character request code");
        }
        faults.ResetOnSignal = arguments.Flag("--reset-on-signal");
        faults.SessionIdFile = arguments.Value("--session-id-file").value_or("");

        BackupServer server(ReadServerConfig(*configPath), *root, faults);
        if (arguments.Flag("--preencode")) {
            server.Log("encoded " + std::to_string(server.EncodeBeforehand()) + " blocks beforehand");
        }
        const std::string address = arguments.Value("--listen").value_or("127.0.0.1");
        if (!IsLoopback(address)) {
            std::fprintf(stderr,
                         "resurgo-backup-server: warning: listening on %s, beyond this machine: anyone who reaches it "
                         "and holds an authorization code can read the backups\n",
                         address.c_str());
        }
        server.Listen(address, static_cast<int>(Number(arguments, "--port", 32004, 0, 65535)));
        if (const std::optional<std::string> portFile = arguments.Value("--port-file")) {
            std::ofstream(*portFile) << server.Port() << "\n";
        }
        server.Log("listening on port " + std::to_string(server.Port()));
        server.Run();
    } catch (const UsageError& error) {
        std::fprintf(stderr, "resurgo-backup-server: %s\n%s", error.what(), kUsage);
        return 2;
    } catch (const ConfigError& error) {
        std::fprintf(stderr, "resurgo-backup-server: configuration: %s\n", error.what());
        return 1;
    } catch (const std::string& error) {
        std::fprintf(stderr, "resurgo-backup-server: %s\n", error.c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "resurgo-backup-server: %s\n", error.what());
        return 1;
    }
}
