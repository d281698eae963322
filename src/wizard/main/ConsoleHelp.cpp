/*
 * Prints the usage and help text or the version on stdout, and refuses leftover arguments with the
 * usage on stderr; main asks about help and version before making the Qt application, and refuses
 * leftovers only after Qt has taken its own options out of argv.
 */
#include "wizard/main/ConsoleHelp.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kUsage = "usage: resurgo [-platform offscreen|linuxfb|xcb|wayland] [Qt options]\n";

constexpr const char* kHelp =
    "The recovery console: a wizard that restores disks and partitions from VHD image chains or straight from\n"
    "a backup server, converts backups, and prepares the restored Windows for this machine. It runs as root.\n"
    "  -platform NAME        Qt's display platform: the X or Wayland display by default, linuxfb on a bare\n"
    "                        framebuffer, offscreen for tests; other Qt options (-style, -geometry) apply too\n"
    "  --help                this text\n"
    "  --version             the version\n"
    "Files beside the program: lk.conf (branding and server settings) and Eula.txt (the licence shown).\n"
    "Environment: RESURGO_STREAM_PORT, RESURGO_TERMINAL, RESURGO_MAP_ROOT, RESURGO_SERVICING_TOOL,\n"
    "RESURGO_ENV_INIT, RESURGO_DERIVED_KEY_SUFFIX, RESURGO_STREAM_DEFAULT_PASSWORD (see the README).\n"
    "Example:\n"
    "  resurgo -platform linuxfb\n"
    "Exit status: 0 when the wizard was closed (Finish, or Cancel confirmed); 1 when start-up stopped before the\n"
    "wizard (an invalid lk.conf); 2 a command line that does not fit the usage.\n";

}  // namespace

std::optional<int> AnswerHelpOrVersion(int argc, char** argv) {
    // The first --help, -h or --version anywhere on the line decides, so "resurgo -platform xcb
    // --version" prints only the version.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        }
        if (argument == "--version") {
            std::printf("resurgo %s\n", RESURGO_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<int> RefuseUnknownArguments(int argc, char** argv) {
    // Any leftover argument gives status 2, but only the first one is named in the message.
    if (argc <= 1) {
        return std::nullopt;
    }
    std::fprintf(stderr, "resurgo: unknown option %s\n%s", argv[1], kUsage);
    return 2;
}
