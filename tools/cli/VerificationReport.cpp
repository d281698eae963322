/*
 * Prints the read-back's verdict on stderr and turns it into the exit status. Test builds also get
 * a hook that alters one byte of the target between the restore and the read-back, so that a
 * mismatch can be provoked. ReportVerification takes the mismatch list the comparison returns, and
 * the hook runs before that comparison.
 */
#include "cli/VerificationReport.h"

#include <cstdio>

#ifdef RESURGO_TEST_HOOKS
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "vhdlib/UncachedReader.h"
#endif

int ReportVerification(const std::string& target, const std::vector<BlockMismatch>& mismatches) {
    if (mismatches.empty()) {
        std::fprintf(stderr, "%s: verified, the target holds what was written.\n", target.c_str());
        return 0;
    }
    std::fprintf(stderr, "%s: verification failed, %zu block(s) differ:\n", target.c_str(), mismatches.size());
    for (const BlockMismatch& mismatch : mismatches) {
        // The byte range is inclusive: a mismatch at offset 4096 with length 4096 is shown as
        // bytes 4096 to 8191.
        std::fprintf(stderr, "  block %llu: bytes %llu to %llu, first difference at byte %llu\n",
                     static_cast<unsigned long long>(mismatch.Block),
                     static_cast<unsigned long long>(mismatch.TargetOffset),
                     static_cast<unsigned long long>(mismatch.TargetOffset + mismatch.Length - 1),
                     static_cast<unsigned long long>(mismatch.FirstDifference));
    }
    return kVerificationFailedStatus;
}

#ifdef RESURGO_TEST_HOOKS
void ChangeTargetBeforeVerification(const std::string& target) {
    const char* offsetText = std::getenv("RESURGO_TEST_CHANGE_TARGET_AT");
    if (offsetText == nullptr) {
        return;
    }
    const off_t offset = std::stoll(offsetText);
    // Opened after the read-back's reader waited for the node (a restore re-reads the partition table).
    { const UncachedReader waitForNode(target); }
    const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
    unsigned char byte = 0;
    bool changed = false;
    if (fd >= 0 && ::pread(fd, &byte, 1, offset) == 1) {
        // Inverting every bit gives a different value whatever the byte held, so the comparison is
        // sure to find it.
        byte = static_cast<unsigned char>(~byte);
        // fsync makes the change reach the device before the read-back reads it.
        changed = ::pwrite(fd, &byte, 1, offset) == 1 && ::fsync(fd) == 0;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (!changed) {
        throw std::runtime_error("the test hook could not change " + target + ": " + std::strerror(errno));
    }
}
#else
void ChangeTargetBeforeVerification(const std::string&) {}
#endif
