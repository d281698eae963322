/*
 * Each helper opens its own CVHDFile, does one check and closes it before returning, so no image
 * stays open between wizard steps. VerifyImagePassword can only answer true: a wrong password or
 * unreadable chain is reported by the exception Open raises.
 */
#include "vhdlib/ImageChainHelpers.h"

#include "logging/ConsoleOutput.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"

std::uint64_t GetImageDiskSize(const std::wstring& path, const wchar_t* password) {
    CVHDFile image;
    try {
        image.Open(path, true, password);
    } catch (const CCodeException& e) {
        // InvalidPasswordError gets its own line so the operator can tell a wrong password from
        // other opening failures; the bare throw then passes the same exception on unchanged.
        resurgo::logging::ConsolePrint(resurgo::logging::ConsoleLineKind::Notice, "%s",
                                       e.Code == CCodeException::InvalidPasswordError
                                           ? "Open <CVHDFile>: Error Opening VHDFile- InvalidPassword Error\n"
                                           : "Open <CVHDFile>: Error Opening VHDFile\n");
        throw;
    }
    std::uint64_t size = 0;
    if (image.IsOpen()) {
        std::uint8_t sector[512];
        std::size_t got = 0;
        try {
            // The bytes and the count in got are not used afterwards; the footer's size is taken
            // only when this read returns without raising.
            image.Read(sector, 0, sizeof sector, got);
            size = image.Footer().CurrentSize;
        } catch (const CCodeException&) {
            size = 0;
        }
    }
    // Reached whether or not the read raised, because the catch above swallows the exception.
    image.Close();
    return size;
}

bool VerifyImagePassword(const std::wstring& path, const wchar_t* password) {
    CVHDFile image;
    image.Open(path, true, password);
    image.Close();
    return true;
}
