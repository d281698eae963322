/*
 * Resolves a '/'-separated relative path one component at a time under a root, choosing in each
 * folder the entry whose name matches the component ignoring ASCII case. A name spelt exactly is
 * taken without listing the folder; otherwise the folder is listed and exactly one
 * case-insensitive match must exist. The first component that fails stops the walk, with its
 * reason left in error.
 */
#include "sysprep/CaseInsensitivePath.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    // Only A to Z are folded; other bytes, including those of multi-byte UTF-8 names, must match
    // exactly.
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The entry of `folder` that `name` denotes, as spelt on the volume.
std::optional<std::string> FindEntry(const fs::path& folder, const std::string& name, std::string& error) {
    std::error_code code;
    // symlink_status counts even a dangling link as an entry; a failed status check falls through
    // to listing the folder.
    if (fs::exists(fs::symlink_status(folder / name, code))) {
        return name;
    }
    std::vector<std::string> matches;
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        const std::string entry = it->path().filename().string();
        if (EqualIgnoringAsciiCase(entry, name)) {
            matches.push_back(entry);
        }
    }
    if (code) {
        error = "cannot list " + folder.string() + ": " + code.message();
        return std::nullopt;
    }
    if (matches.empty()) {
        error = folder.string() + " holds no " + name;
        return std::nullopt;
    }
    if (matches.size() > 1) {
        error = folder.string() + " holds " + std::to_string(matches.size()) + " entries named " + name +
                " in different cases, none spelt exactly so";
        return std::nullopt;
    }
    return matches.front();
}

}  // namespace

std::optional<std::string> ResolvePathIgnoringCase(const std::string& root, const std::string& relative,
                                                   std::string& error) {
    fs::path resolved = root;
    std::istringstream components(relative);
    for (std::string component; std::getline(components, component, '/');) {
        // Empty components from leading, doubled or trailing slashes are skipped, so
        // "/Windows//System32/" resolves just two components.
        if (component.empty()) {
            continue;
        }
        const std::optional<std::string> entry = FindEntry(resolved, component, error);
        if (!entry) {
            return std::nullopt;
        }
        resolved /= *entry;
    }
    return resolved.string();
}
