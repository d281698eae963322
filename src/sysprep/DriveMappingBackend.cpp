/*
 * Chooses the mount back-end for each connection from /proc/filesystems: kernel cifs when the
 * kernel lists it, otherwise the FUSE client.
 */
#include "sysprep/DriveMappingBackend.h"

#include <fstream>
#include <string>

#include "sysprep/CifsDriveBackend.h"
#include "sysprep/RcloneDriveBackend.h"

bool KernelHasCifs() {
    // Lines such as "nodev\tcifs": the type is the last field.
    std::ifstream filesystems("/proc/filesystems");
    for (std::string line; std::getline(filesystems, line);) {
        // A line without a tab is compared whole; an unreadable file yields no lines, hence false
        // and the FUSE client.
        const std::size_t tab = line.rfind('\t');
        if (line.substr(tab == line.npos ? 0 : tab + 1) == "cifs") {
            return true;
        }
    }
    return false;
}

std::unique_ptr<DriveMappingBackend> MakeDriveMappingBackend() {
    if (KernelHasCifs()) {
        return std::make_unique<CifsDriveBackend>();
    }
    return std::make_unique<RcloneDriveBackend>();
}
