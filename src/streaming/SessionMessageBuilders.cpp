/*
 * Builds the request bodies sent to the backup server, each a TolvikQuarn document holding one
 * message element. Free-text values such as the token and the session id go through
 * EscapeXmlAttribute. Numbers come from std::to_string and need no escaping. Also provides the
 * redaction applied before texts are logged, and the protocol-error text for an unreadable answer.
 */
#include <regex>
#include <string>

#include "streaming/SessionMessages.h"

std::string EscapeXmlAttribute(std::string_view text) {
    std::string escaped;
    // Reserving the input size covers the common case of a value with nothing to escape. Each
    // escaped character grows the string further.
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            // A parser would fold these into blanks inside an attribute; references keep them.
            case '\t':
                escaped += "&#9;";
                break;
            case '\n':
                escaped += "&#10;";
                break;
            case '\r':
                escaped += "&#13;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string BuildAuthenticationTokenXml(std::string_view token) {
    return "<TolvikQuarn><AuthenticationToken Token=\"" + EscapeXmlAttribute(token) + "\" /></TolvikQuarn>";
}

std::string BuildVersionInfoXml(const RestorePoint& point) {
    return "<TolvikQuarn><VersionInfo FullBkpId=\"" + std::to_string(point.FullBkpId) + "\" IncrBkpId=\"" +
           std::to_string(point.IncrBkpId) + "\" TimeStamp=\"" + std::to_string(point.Time) + "\" /></TolvikQuarn>";
}

std::string BuildDiskInfoXml(std::int32_t diskKey, bool isVolumeRestore) {
    // The flag is sent as "1" or "0". DiskInfo gets an explicit closing tag instead of the
    // self-closing form the other builders use.
    return "<TolvikQuarn><DiskInfo DiskKey=\"" + std::to_string(diskKey) + "\" IsVolumeRestore=\"" +
           (isVolumeRestore ? "1" : "0") + "\">" + "</DiskInfo>" + "</TolvikQuarn>";
}

std::string BuildReconnectInfoXml(std::string_view sessionId, std::int32_t blockNumber) {
    return "<TolvikQuarn><ReconnectInfo SessionID=\"" + EscapeXmlAttribute(sessionId) + "\" BlockNumber=\"" +
           std::to_string(blockNumber) + "\" /></TolvikQuarn>";
}

std::string RedactSecretAttributes(std::string_view xml) {
    // Either quote may delimit a value, with blanks around the equals sign, as XML allows; a value that is never
    // closed is hidden up to the end of the text.
    static const std::regex kSecret(R"(([\s<][^\s=<>]*?(?:token|password|sessionid)\s*=\s*)("[^"]*"?|'[^']*'?))",
                                    std::regex::ECMAScript | std::regex::icase);
    // The replacement always uses double quotes. For example, " Password='a b'" becomes "
    // Password=\"********\"", and an unclosed " Token=\"abc" becomes " Token=\"********\"".
    return std::regex_replace(std::string(xml), kSecret, "$1\"********\"");
}

std::string UnreadableAnswerText(std::string_view request) {
    return "Protocol error: the backup server's answer to " + std::string(request) + " could not be read.";
}
