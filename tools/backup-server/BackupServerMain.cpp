// resurgo-backup-server: the reference backup server, the peer of the console's direct streaming in tests,
// benchmarks and the demo.
//
//   resurgo-backup-server --root DIR --config FILE [--listen ADDRESS] [--port N] [--port-file F]
//                         [--reset-after N] [--stall-after N] [--refuse CODE] [--no-restore-points]
//                         [--corrupt-block N] [--chunk-size N] [--keep-alives] [--preencode]
//                         [--silent] [--endless-text] [--garbled-answers] [--late-answer CODE:SECONDS]
//                         [--malformed-password]
//                         [--short-payload N] [--inflate-block N] [--empty-block N] [--renumber-block N:NUMBER]
//
// DIR holds one folder per restore point (see BackupCatalog.h); FILE is the configuration (ServerConfig.h). The
// server listens on 127.0.0.1 port 32004 unless told otherwise; --port 0 takes a free port, which --port-file
// receives. Each request is logged on standard error. The fault options serve the client's reliability tests.
// --preencode encodes every disk before the server listens and keeps the blocks in memory, so that streams only
// send them (benchmarks: the client, not the server's encoder, is measured).

#include <csignal>
#include <cstdio>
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
    "       [--short-payload N] [--inflate-block N] [--empty-block N] [--renumber-block N:NUMBER]\n";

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
    try {
        const CliArguments arguments(std::vector<std::string>(argv + 1, argv + argc),
                                     {"--root", "--config", "--listen", "--port", "--port-file", "--reset-after",
                                      "--stall-after", "--refuse", "--corrupt-block", "--chunk-size", "--late-answer",
                                      "--short-payload", "--inflate-block", "--empty-block", "--renumber-block"},
                                     {"--no-restore-points", "--keep-alives", "--preencode", "--silent",
                                      "--endless-text", "--garbled-answers", "--malformed-password"});
        const std::optional<std::string> root = arguments.Value("--root");
        const std::optional<std::string> configPath = arguments.Value("--config");
        if (!root || !configPath || !arguments.Positional().empty()) {
            throw UsageError("--root DIR and --config FILE expected");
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

        BackupServer server(ReadServerConfig(*configPath), *root, faults);
        if (arguments.Flag("--preencode")) {
            server.Log("encoded " + std::to_string(server.EncodeBeforehand()) + " blocks beforehand");
        }
        server.Listen(arguments.Value("--listen").value_or("127.0.0.1"),
                      static_cast<int>(Number(arguments, "--port", 32004, 0, 65535)));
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
