#include "app/BackupConfigFile.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/Utf8.h"

std::wstring FindBackupConfigFile(const std::wstring& folder) {
    const std::string folderPath = WideToUtf8(folder);
    std::error_code error;
    std::filesystem::directory_iterator entries(folderPath, error);
    // The folder may be on a network drive that is still coming up: try again for ten seconds.
    for (int retry = 0; error && retry < 10; ++retry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        entries = std::filesystem::directory_iterator(folderPath, error);
    }
    if (error) {
        std::printf("FindFirstFile failed (%d)\n", error.value());
        return {};
    }
    const std::string separator = !folderPath.empty() && folderPath.back() == '/' ? "" : "/";
    // A folder can also fail while it is read (a network drive that goes away, a damaged directory): the search
    // ends there without a result.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        std::error_code typeError;
        if (entries->is_directory(typeError)) {
            std::printf("  %s   <DIR>\n", name.c_str());
            continue;
        }
        const std::string candidate = folderPath + separator + name;
        if (candidate.find(".sbc") != std::string::npos) {
            return Utf8ToWide(candidate);
        }
        std::printf("  %s \n", name.c_str());
    }
    if (error) {
        std::printf("FindNextFile failed (%d)\n", error.value());
    }
    return {};
}
