/*
 * Turns a failed library call into one line on stderr that names the file or device at fault.
 * FileConcerned picks the image chain or the output by the exception's code, and
 * ChainFileConcerned walks the chain to the first unreadable file. FailureText then joins that
 * name, the system text for the recorded error number and the library's message.
 */
#include "cli/FailureReport.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "vhdlib/CCodeException.h"
#include "vhdlib/ImageChainWalk.h"

std::string FailureText(const std::string& concerned, const CCodeException& e) {
    // LastError is taken as an errno value for strerror. For example, concerned "a.vhd" with
    // LastError 0 and Message "bad footer" gives "a.vhd: bad footer".
    const std::string reason = e.LastError != 0 ? std::string(std::strerror(static_cast<int>(e.LastError))) + ": " : "";
    return concerned + ": " + reason + e.Message;
}

std::string ChainFileConcerned(const std::string& image) {
    try {
        for (const std::string& path : WalkChain(image)) {
            // The first path in walk order that the process cannot read is named.
            if (::access(path.c_str(), R_OK) != 0) {
                return path;
            }
        }
    } catch (const CCodeException&) {
        // A chain that cannot be walked: its newest file is where to look.
    }
    return image;
}

std::string FileConcerned(const CCodeException& e, const std::string& image, const std::string& output) {
    switch (e.Code) {
        case CCodeException::ReadFileError:
        case CCodeException::IncorrectImageError:
        case CCodeException::InvalidPasswordError:
        case CCodeException::MergeSourceOpenError:
            return ChainFileConcerned(image);
        default:
            return output;
    }
}

int ReportFailure(const std::string& concerned, const CCodeException& e) {
    std::fprintf(stderr, "%s\n", FailureText(concerned, e).c_str());
    return 1;
}
