// The names the operator types to map a network drive, checked before anything runs: the remote location
// (\\server\share[\path] or //server/share[/path]) and the user ([domain\]user). A rejected value gets a message
// that names its field; nothing of it reaches a program.
#pragma once

#include <optional>
#include <string>

struct NetworkShare {
    std::string Server;
    std::string Share;
    std::string Path;  // the folder below the share, components joined by '/'; empty for the share's root

    // "//server/share[/path]", the form the mount helpers take.
    std::string SlashForm() const;
};

struct ShareUser {
    std::string Domain;  // empty when the name had none
    std::string Name;
};

// The share of a remote location. None, with "Error: Remote Location ..." in `error`, when it is not one: a
// server name of letters, digits, '-', '_' and '.' (not starting with '-'), a share name by the rules of Windows
// (at most 80 characters, none of " / \ [ ] : | < > + = ; , ? * or control characters), and path components
// without the characters Windows forbids in file names, "." or "..".
std::optional<NetworkShare> ParseNetworkShare(const std::wstring& remote, std::wstring& error);

// The user of `[domain\]user`. None, with "Error: UserName ..." in `error`, when the domain or the name breaks the
// rules of Windows account names.
std::optional<ShareUser> ParseShareUser(const std::wstring& user, std::wstring& error);

// Empty when `password` can be handed to a mount helper (it holds no line break or NUL, which would end it
// early in a credentials file); else "Error: Password ...".
std::wstring CheckSharePassword(const std::wstring& password);
