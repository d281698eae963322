/*
 * Resolves a host to one IPv4 address, turns an error number into text, and formats a time as
 * local date text under a process-wide lock. ResolveHostAddress records each failure in lastError
 * for GetLastErrorText, which shares ErrorNumberText with the sockets.
 */
#include "transport/NetworkUtil.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "logging/ConsoleOutput.h"

namespace {

// Serialises GetDateTimeText, as the console always has.
std::mutex& DateTimeLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::uint32_t NetworkUtil::ResolveHostAddress(const std::string& host) {
    lastError = 0;
    in_addr dotted{};
    // inet_aton also accepts shortened numeric forms such as "10.1"; only text that is not numeric
    // reaches the resolver.
    if (inet_aton(host.c_str(), &dotted) != 0) {
        return dotted.s_addr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(host.c_str(), "32004", &hints, &found);
    if (result != 0) {
        // The resolver's own code is kept, and ErrorNumberText reads a negative number as such a
        // code; for EAI_SYSTEM the cause is in errno instead.
        lastError = result == EAI_SYSTEM ? errno : result;
        throw "LK0145: Unable to get target machine " + host + ". " + GetLastErrorText();
    }
    // Only the first result is used, and it is copied out before freeaddrinfo releases the list.
    const in_addr first = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    // The address goes through its dotted text once more, as connection set-up always did.
    char text[INET_ADDRSTRLEN] = {};
    in_addr again{};
    if (inet_ntop(AF_INET, &first, text, sizeof text) == nullptr || inet_pton(AF_INET, text, &again) != 1) {
        lastError = errno;
        throw "LK0046: Unable to get localhost IP Address. " + GetLastErrorText();
    }
    return again.s_addr;
}

std::string NetworkUtil::GetLastErrorText() const {
    return ErrorNumberText(lastError);
}

std::string ErrorNumberText(int errorNumber) {
    if (errorNumber == 0) {
        return std::string();
    }
    if (errorNumber < 0) {
        return gai_strerror(errorNumber);
    }
    char buffer[256];
    // The GNU strerror_r returns the text itself, which need not be in the buffer. "Unknown error
    // 9999" comes back as "9999".
    const std::string text = strerror_r(errorNumber, buffer, sizeof buffer);
    if (text.rfind("Unknown error", 0) == 0) {
        return std::to_string(errorNumber);
    }
    return text;
}

std::string GetDateTimeText(std::time_t seconds) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::lock_guard guard(DateTimeLock());
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Notice,
                                       "Error in Formatting the time value.\n");
        return "Invalid time value";
    }
    // tm_hour 0 gives 12 am, 12 gives 12 pm and 13 gives 1 pm.
    const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char text[64];
    std::snprintf(text, sizeof text, "%s %02d %s %04d, %02d:%02d:%02d %s ", kDays[local.tm_wday], local.tm_mday,
                  kMonths[local.tm_mon], local.tm_year + 1900, hour, local.tm_min, local.tm_sec,
                  local.tm_hour < 12 ? "am" : "pm");
    return text;
}
