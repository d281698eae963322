// A folder only root can enter (mode 0700) under the runtime directory ($XDG_RUNTIME_DIR, else /run, else /tmp),
// for the short-lived files a tool is handed: a credentials file, a client's log. Removed with everything in it
// when the object goes away.
#pragma once

#include <optional>
#include <string>

class PrivateRuntimeFolder {
public:
    // A new folder; none, with the reason in `error`, when it cannot be made.
    static std::optional<PrivateRuntimeFolder> Create(std::string& error);

    PrivateRuntimeFolder(PrivateRuntimeFolder&& other) noexcept;
    PrivateRuntimeFolder& operator=(PrivateRuntimeFolder&& other) noexcept;
    ~PrivateRuntimeFolder();

    const std::string& Path() const { return path_; }

    // Writes `text` to a new file `name` of mode 0600 in the folder and returns its path; empty, with the reason
    // in `error`, when it cannot be written.
    std::string WriteFile(const std::string& name, const std::string& text, std::string& error) const;

private:
    explicit PrivateRuntimeFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};
