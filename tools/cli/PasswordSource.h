// Where the tools take an image password from, in this order: the file named by --password-file (its first
// line), the environment variable RESURGO_PASSWORD, or a prompt without echo when standard input is a terminal.
// Never from the command line itself, which other users of the machine can read.
#pragma once

#include <optional>
#include <string>

// The password from the file or the environment; none when neither gives one. Raises std::runtime_error when
// the file cannot be read.
std::optional<std::wstring> PasswordFromFileOrEnvironment(const std::optional<std::string>& passwordFile);

// Asks on the terminal (prompt on stderr, no echo); none when standard input is not a terminal.
std::optional<std::wstring> PromptForPassword(const std::string& prompt);

// The password for the image chain at `imagePath`: from the file or the environment; else, when the chain is
// encrypted (opening it without a password is refused as invalid), from a terminal prompt. None when no source
// gives one; the caller's open then reports the invalid password.
std::optional<std::wstring> PasswordForImage(const std::optional<std::string>& passwordFile,
                                             const std::wstring& imagePath);
