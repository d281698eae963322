/*
 * Reads each setting from its environment variable on every call, with nothing cached, so a change
 * to the environment shows at the next call. Each accessor pairs one variable with its default.
 */
#include "app/Settings.h"

#include <cstdlib>

namespace resurgo::settings {
namespace {

// The variable's value when it is set (even to an empty text), else the default.
std::string Setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable that is set but empty yields "", not the default.
    return value ? value : fallback;
}

}  // namespace

std::string DerivedKeySuffix() {
    return Setting("RESURGO_DERIVED_KEY_SUFFIX", "Bmr!9Kx#2");
}
std::string StreamDefaultPassword() {
    return Setting("RESURGO_STREAM_DEFAULT_PASSWORD", "lynx_dwf_guard@5830617");
}
std::string ServicingTool() {
    return Setting("RESURGO_SERVICING_TOOL", "dism");
}
std::string Terminal() {
    return Setting("RESURGO_TERMINAL", "");
}
std::string EnvironmentInitCommand() {
    return Setting("RESURGO_ENV_INIT", "");
}
std::string StreamPortOverride() {
    return Setting("RESURGO_STREAM_PORT", "");
}
std::string MapRoot() {
    return Setting("RESURGO_MAP_ROOT", "/mnt");
}
int TestStreamWaitSeconds() {
    constexpr long kLongestWait = 300;
    const std::string text = Setting("RESURGO_TEST_STREAM_WAIT_SECONDS", "");
    char* end = nullptr;
    const long seconds = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number that strtol reads to its end. For example "30" gives 30,
    // while "30s", "0" and "301" each give 0.
    return end != text.c_str() && *end == '\0' && seconds > 0 && seconds <= kLongestWait ? static_cast<int>(seconds)
                                                                                         : 0;
}

}  // namespace resurgo::settings
