/*
 * Checks the remote location, user and password the operator typed for a network drive.
 * ParseNetworkShare takes its separator from the first two characters, splits the rest, and tests
 * the server, the share and each folder name with the helpers below before converting them to
 * UTF-8. ParseShareUser splits at the first backslash and tests the domain and the name.
 * CheckSharePassword only looks for characters that would end a line. Each refusal fills the
 * caller's `error` and yields no value, so the return alone tells the caller whether the input was
 * accepted.
 */
#include "sysprep/NetworkShareName.h"

#include <vector>

#include "platform/Utf8.h"

namespace {

constexpr std::size_t kMaxServerName = 253;  // a DNS name
constexpr std::size_t kMaxShareName = 80;
constexpr std::size_t kMaxComponent = 255;
constexpr std::size_t kMaxUserName = 104;
// Spliced into both messages about the overall shape, so the operator sees both accepted
// spellings.
const std::wstring kRemoteForm = L"\\\\server\\share[\\path] or //server/share[/path]";

bool HasControlCharacter(const std::wstring& text) {
    for (const wchar_t c : text) {
        // Below 0x20 are the C0 controls and 0x7f is DEL; nothing above 0x7f is tested, so
        // non-ASCII characters pass this check.
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

bool IsHostCharacter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'_' ||
           c == L'.';
}

bool IsHostName(const std::wstring& name) {
    // Only the first character is tested for '-'; dots are accepted anywhere, since
    // IsHostCharacter allows them.
    if (name.empty() || name.size() > kMaxServerName || name.front() == L'-') {
        return false;
    }
    for (const wchar_t c : name) {
        if (!IsHostCharacter(c)) {
            return false;
        }
    }
    return true;
}

bool IsShareName(const std::wstring& name) {
    // An empty name or one over 80 characters is refused before the character scan.
    return !name.empty() && name.size() <= kMaxShareName && name.find_first_of(L"\"/\\[]:|<>+=;,?*") == name.npos &&
           !HasControlCharacter(name);
}

bool IsPathComponent(const std::wstring& name) {
    // "." and ".." are refused, so a folder name can neither stay in place nor step up out of the
    // share.
    return !name.empty() && name.size() <= kMaxComponent && name != L"." && name != L".." &&
           name.find_first_of(L"\"/\\:|<>?*") == name.npos && !HasControlCharacter(name);
}

bool IsAccountName(const std::wstring& name) {
    // The same length-then-characters order as the share test, plus a refused leading '-'.
    return !name.empty() && name.size() <= kMaxUserName && name.front() != L'-' &&
           name.find_first_of(L"\"/\\[]:;|=,+*?<>") == name.npos && !HasControlCharacter(name);
}

// The components of `text` split at `separator`, empty ones included.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    // Each separator found ends one part, and the search resumes after it. For example, "a//b"
    // split at '/' gives "a", "" and "b", and an empty text gives one empty part.
    for (std::size_t end; (end = text.find(separator, start)) != text.npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

std::string NetworkShare::SlashForm() const {
    return "//" + Server + "/" + Share + (Path.empty() ? "" : "/" + Path);
}

std::optional<NetworkShare> ParseNetworkShare(const std::wstring& remote, std::wstring& error) {
    // One separator throughout: the one the name starts with twice.
    const wchar_t separator = remote.rfind(L"\\\\", 0) == 0 ? L'\\' : remote.rfind(L"//", 0) == 0 ? L'/' : 0;
    if (separator == 0) {
        error = L"Error: Remote Location must have the form " + kRemoteForm + L".";
        return std::nullopt;
    }
    std::wstring rest = remote.substr(2);
    // Only one trailing separator is dropped. "//srv/share/" becomes "srv/share", while
    // "//srv/share//" keeps an empty last part, which IsPathComponent refuses.
    if (!rest.empty() && rest.back() == separator) {
        rest.pop_back();
    }
    const std::vector<std::wstring> parts = Split(rest, separator);
    // "//srv" gives one part. "//" gives an empty rest, which is also one part.
    if (parts.size() < 2) {
        error = L"Error: Remote Location must name a server and a share: " + kRemoteForm + L".";
        return std::nullopt;
    }
    if (!IsHostName(parts[0])) {
        error = L"Error: Remote Location has no valid server name (letters, digits, '-', '_' and '.').";
        return std::nullopt;
    }
    if (!IsShareName(parts[1])) {
        error =
            L"Error: Remote Location has no valid share name (at most 80 characters, none of \" / \\ [ ] : | < > "
            L"+ = ; , ? *).";
        return std::nullopt;
    }
    NetworkShare share{WideToUtf8(parts[0]), WideToUtf8(parts[1]), {}};
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (!IsPathComponent(parts[i])) {
            error = L"Error: Remote Location has a folder name that is not valid: \"" + parts[i] + L"\".";
            return std::nullopt;
        }
        // Components are rejoined with '/' whatever separator the input used, so "\\\\s\\sh\\a\\b"
        // yields the Path "a/b".
        share.Path += (share.Path.empty() ? "" : "/") + WideToUtf8(parts[i]);
    }
    return share;
}

std::optional<ShareUser> ParseShareUser(const std::wstring& user, std::wstring& error) {
    // Only the first backslash splits. A second one stays in the name, where IsAccountName refuses
    // it.
    const std::size_t backslash = user.find(L'\\');
    const std::wstring domain = backslash == user.npos ? L"" : user.substr(0, backslash);
    const std::wstring name = backslash == user.npos ? user : user.substr(backslash + 1);
    if (backslash != user.npos && !IsHostName(domain)) {
        error = L"Error: UserName has no valid domain before '\\' (letters, digits, '-', '_' and '.').";
        return std::nullopt;
    }
    if (!IsAccountName(name)) {
        error = L"Error: UserName must be [domain\\]user, the user without \" / \\ [ ] : ; | = , + * ? < >.";
        return std::nullopt;
    }
    return ShareUser{WideToUtf8(domain), WideToUtf8(name)};
}

std::wstring CheckSharePassword(const std::wstring& password) {
    // The explicit length 3 puts the NUL into the searched set; built from the plain literal, the
    // string would stop before it.
    if (password.find_first_of(std::wstring(L"\r\n\0", 3)) != password.npos) {
        return L"Error: Password must not contain a line break.";
    }
    return {};
}
