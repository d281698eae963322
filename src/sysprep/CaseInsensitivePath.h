// Finding a file of a Windows volume by the name Windows gives it. NTFS keeps the case of every name but Windows
// looks names up without regard to case, while ntfs-3g matches them exactly: each component of the path is
// therefore matched against the folder's entries ignoring ASCII case. An entry spelt exactly as asked wins; two
// entries that differ only in case, with none spelt exactly, leave it open which one Windows uses, and the
// lookup fails rather than guess.
#pragma once

#include <optional>
#include <string>

// The path under `root` of `relative` (components separated by '/'), with each component spelt as it is on the
// volume. None, with the reason in `error`, when a component is missing or ambiguous.
std::optional<std::string> ResolvePathIgnoringCase(const std::string& root, const std::string& relative,
                                                   std::string& error);
