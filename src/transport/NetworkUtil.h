// Small network helpers of the transport layer: host resolution for connection set-up, the system's text for an
// error number, and the date text of reconnection keys. The string helpers (SubString, IntToString,
// UnsignedToString) come with crypto/StringUtil.h.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "crypto/StringUtil.h"

class NetworkUtil {
public:
    // A dotted IPv4 address is used as it is; anything else is looked up with the system resolver (IPv4, TCP,
    // service 32004). Returns the address in network byte order. Throws "LK0145: Unable to get target machine
    // <host>. <error text>" when the lookup fails.
    std::uint32_t ResolveHostAddress(const std::string& host);
    // The system's text for lastError; empty when it is 0.
    std::string GetLastErrorText() const;

    // errno value of the last failure, or a negative getaddrinfo code for a failed lookup; 0 initially.
    int lastError = 0;
};

// The system's text for an error number as NetworkUtil and the sockets keep them: empty for 0, the resolver's
// text for a negative number, strerror's for a positive one, and the decimal number when the system has none.
std::string ErrorNumberText(int errorNumber);

// "Fri 11 Dec 2026, 05:10:03 am " for a time in seconds since 1970, in local time (12-hour clock; 0 and 12 are
// both "12"). "Invalid time value" when the time cannot be converted.
std::string GetDateTimeText(std::time_t seconds);
