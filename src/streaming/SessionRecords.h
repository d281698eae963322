// The records the session messages fill: a restore point of the "R24" list, the disk facts of the "R27" answer,
// the session identity of "R21" and the refusal of "R22".
#pragma once

#include <cstdint>
#include <string>

struct RestorePoint {
    std::int32_t FullBkpId = 0;
    std::int32_t IncrBkpId = 0;
    std::string TimeStampStr;  // shown to the operator
    std::int32_t Time = 0;     // sent back as TimeStamp in VersionInfo
};

struct RemoteDiskInfo {
    double Capacity = 0.0;
    double TotalBytes = 0.0;  // the disk's used size: the progress total
    std::int32_t DiskKey = 0;
    bool encrypted = false;
    std::int32_t EncryptOption = -1;
    std::int32_t EncodeTechnique = -1;
    std::string Password;  // in its transfer encoding; a secret, never logged
};

struct SessionIdentity {
    std::string SessionID;
    double BuildNumber = -1.0;
};

struct SessionError {
    std::string Code;
    std::string Message;
};
