/*
 * Gathers a password from a file, the RESURGO_PASSWORD variable or an echo-free terminal prompt.
 * PasswordForImage tries the first two, then probes the chain without a password and prompts only
 * when that probe is refused as an invalid password.
 */
#include "cli/PasswordSource.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "vhdlib/CCodeException.h"
#include "vhdlib/ImageChainHelpers.h"
#include "vhdlib/PathText.h"

namespace {

// Strips any run of trailing CR and LF, so "pw\r\n" from a file with CRLF line ends gives "pw".
std::string WithoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::optional<std::wstring> PasswordFromFileOrEnvironment(const std::optional<std::string>& passwordFile) {
    if (passwordFile) {
        std::ifstream in(*passwordFile, std::ios::binary);
        if (!in) {
            throw std::runtime_error("cannot read the password file " + *passwordFile);
        }
        std::string line;
        // Only the first line counts; an empty file yields an empty password, not none.
        std::getline(in, line);
        return Utf8ToWide(WithoutLineEnd(line));
    }
    // The variable is used as it is, without stripping; a variable that is set but empty yields an
    // empty password.
    if (const char* fromEnvironment = std::getenv("RESURGO_PASSWORD")) {
        return Utf8ToWide(fromEnvironment);
    }
    return std::nullopt;
}

std::optional<std::wstring> PromptForPassword(const std::string& prompt) {
    if (::isatty(STDIN_FILENO) == 0) {
        return std::nullopt;
    }
    termios saved{};
    const bool haveTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios silent = saved;
        // Clearing ECHO hides the typed text; TCSAFLUSH also drops input typed before the prompt.
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::cerr << prompt << std::flush;
    std::string line;
    std::getline(std::cin, line);
    if (haveTerminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
    // The Enter key was not echoed, so the newline is written here.
    std::cerr << '\n';
    return Utf8ToWide(WithoutLineEnd(line));
}

std::optional<std::wstring> PasswordForImage(const std::optional<std::string>& passwordFile,
                                             const std::wstring& imagePath) {
    if (std::optional<std::wstring> given = PasswordFromFileOrEnvironment(passwordFile)) {
        return given;
    }
    try {
        // If the chain opens without a password, none is needed and none is returned.
        VerifyImagePassword(imagePath, nullptr);
        return std::nullopt;
    } catch (const CCodeException& e) {
        if (e.Code != CCodeException::InvalidPasswordError) {
            return std::nullopt;  // the caller's own open reports it
        }
    }
    return PromptForPassword("Password for " + WideToUtf8(imagePath) + ": ");
}
