// One disk or volume of the machine as the device list shows it: a plain value, filled by the device layer
// (CVhdDllInputManager::DeviceList) and read by the wizard pages, the runner and the driver injection.
#pragma once

#include <cstdint>
#include <string>

struct DeviceRecord {
    std::int32_t Index = 0;    // position of the source record in the enumeration order
    std::wstring DisplayName;  // "Entire Disk", or the volume's mount path / device path
    std::wstring Description;  // size text and style suffix (disk), used/size and file system (volume)
    std::int32_t DiskNumber = 0;
    std::wstring Label;
    bool HasBootPartition = false;
    bool HoldsRunningSystem = false;
    bool HoldsWindowsInstallation = false;
    bool Compressed = false;
    bool NoVolumes = false;
    std::wstring DevicePath;  // disk: its device node; volume: its partition's device node
    std::wstring UsedText;    // decimal digits of the used bytes
    std::wstring FileSystem;
    bool IsDisk = false;
    std::wstring FreeText;       // decimal digits of the free bytes
    std::wstring SizeText;       // decimal digits of the size in bytes
    std::int32_t DiskStyle = 2;  // 0 BASIC, 1 DYNAMIC, 2 GPT, 3 GPT DYNAMIC, 4 RAW (no table)
};
