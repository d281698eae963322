// The flat VMDK export of CRestoreImage and its descriptor.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "logging/LoggingFacade.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CRestoreImage.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/DiskGeometry.h"
#include "vhdlib/OutputFileCheck.h"
#include "vhdlib/PathText.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTemplateName = "vmdk.tpl";

// The program's own folder, where vmdk.tpl is shipped.
fs::path ProgramDirectory() {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : program.parent_path();
}

// The two files of an export requested as `path`: B-flat.vmdk and B.vmdk, B being the path without the
// extension of its file name (dots in folder names do not count).
struct VmdkFileNames {
    std::string Flat;
    std::string Descriptor;
};

VmdkFileNames VmdkFileNamesFor(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    const std::size_t dot = path.rfind('.');
    const std::string base = dot != std::string::npos && dot >= nameStart ? path.substr(0, dot) : path;
    return {base + "-flat" + ".vmdk", base + ".vmdk"};
}

// Refuses an export before anything is written: when one of its outputs (the requested file, which becomes the
// flat file, and the two VMDK files) is a file of the chain or not a regular file, when a VMDK file of that name
// exists already (it would be replaced, or left describing another disk), or when the descriptor cannot be made
// because the template is missing. Raises CreateFileError naming the file.
void CheckExportOutputs(const std::string& requested, const CVHDFile& source) {
    LOG_SCOPE("CRestoreImage::RestoreDynamicVhdToFixedFile");
    constexpr const char* prefix = "<CRestoreImage> RestoreDynamicVhdToFixedFile :: ";
    const auto refuse = [&](const std::string& file, const std::string& reason) {
        LogError(prefix, "Error creating the Destination Vmdk file :: ", file, " ", reason);
        RAISE_CODE_EXCEPTION(CCodeException::CreateFileError, 0, "Error creating the Destination Vmdk file %s. %s",
                             file.c_str(), reason.c_str());
    };
    const VmdkFileNames names = VmdkFileNamesFor(requested);
    for (const std::string& output : {requested, names.Flat, names.Descriptor}) {
        if (const std::string refusal = OutputFileRefusal(output, source); !refusal.empty()) {
            refuse(output, refusal);
        }
    }
    for (const std::string& output : {names.Flat, names.Descriptor}) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(output, ec))) {
            refuse(output, "It exists already.");
        }
    }
    const fs::path descriptorTemplate = ProgramDirectory() / kTemplateName;
    if (::access(descriptorTemplate.c_str(), R_OK) != 0) {
        const int error = errno;
        refuse(names.Descriptor,
               "Its template " + descriptorTemplate.string() + " cannot be read: " + std::strerror(error) + ".");
    }
}

void ReplaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

// Reads `length` bytes at `offset` of the chain and writes them at the same offset of the flat file; a
// CCodeException of either side is logged, both files are closed and the exception raised again.
void CopyBlock(CVHDFile& source, CVHDFile& target, std::vector<std::uint8_t>& buffer, std::uint64_t offset,
               std::uint64_t block) {
    LOG_SCOPE("CRestoreImage::RestoreDynamicVhdToFixedFile");
    constexpr const char* prefix = "<CRestoreImage> RestoreDynamicVhdToFixedFile :: ";
    std::size_t got = 0;
    try {
        source.Read(buffer.data(), offset, buffer.size(), got);
    } catch (const CCodeException& e) {
        LogError(prefix,
                 "Exception while reading from the source vhd [Error :: Reading from the source vhd  FAILED] \n Block "
                 "No :: ",
                 block, "[ Last Error :: ", e.LastError);
        target.Close();
        source.Close();
        throw;
    }
    try {
        std::size_t written = 0;
        target.Write(buffer.data(), offset, got, written);
    } catch (const CCodeException& e) {
        LogError(prefix,
                 "Exception while  writing to the destination Vmdk [Error :: Writing to the destination vhd  FAILED] "
                 "\n Block No :: ",
                 block, " [Last Error :: ", e.LastError);
        target.Close();
        source.Close();
        throw;
    }
}

}  // namespace

bool CRestoreImage::RestoreDynamicVhdToFixedFile(const std::wstring& sourcePath, const std::wstring& targetPath,
                                                 const wchar_t* password) {
    LOG_SCOPE("CRestoreImage::RestoreDynamicVhdToFixedFile");
    constexpr const char* prefix = "<CRestoreImage> RestoreDynamicVhdToFixedFile :: ";
    LogInfo(prefix, "Start opening the source vhd file :: ", sourcePath);
    CVHDFile source;
    if (!source.Open(sourcePath, true, password)) {
        LogError(prefix, "Error opening source vhd file :: ", sourcePath);
        return false;
    }
    CheckExportOutputs(WideToUtf8(targetPath), source);
    const std::uint64_t total = source.Footer().CurrentSize;
    const std::uint64_t blocks =
        source.Footer().IsFixed() ? (total + kVhdBlockSize - 1) / kVhdBlockSize : source.ChainEntry(0).BlockCount();
    std::vector<std::uint8_t> buffer(kVhdBlockSize);

    LogInfo(prefix, "Start creating the Destination Vmdk file :: ", targetPath);
    // Declared before the target, so that the flat file is closed before an export that did not complete
    // removes what it made (every one of these names was checked to be new or refused above).
    IncompleteOutputs outputs;
    CVHDFile target;
    if (!target.Create(targetPath, total, true, kVhdBlockSize)) {
        LogError(prefix, "Error creating the Destination Vmdk file :: ", targetPath, "[Last Error :: ", errno);
        source.Close();
        return false;
    }
    const VmdkFileNames names = VmdkFileNamesFor(WideToUtf8(targetPath));
    for (const std::string& made : {WideToUtf8(targetPath), names.Flat, names.Descriptor}) {
        outputs.Add(made);
    }
    LogInfo(prefix, "Starting READ/WRITE operation.\n Blocks Count :: ", blocks);
    bool stopped = false;
    std::int32_t speed = 0;
    std::uint64_t done = 0;
    for (std::uint64_t block = 0; block < blocks; ++block) {
        const std::uint64_t offset = block * kVhdBlockSize;
        if (offset < total && source.IsRangeAllocated(offset, kVhdBlockSize)) {
            CopyBlock(source, target, buffer, offset, block);
        }
        done += kVhdBlockSize;
        std::uint64_t totalBytes = total;
        if (OnProgress && !OnProgress(ProgressContext, speed, done, totalBytes)) {
            stopped = true;
            break;
        }
    }
    LogInfo(prefix, "Close the target Vmdk file before creating the vmdk information file.");
    target.Close();
    // Unallocated blocks at the end of the image are holes too: the flat file spans the whole virtual disk, so
    // the exported disk keeps the source's size (and the backup partition table at its end).
    std::error_code ec;
    if (fs::file_size(WideToUtf8(targetPath), ec) < total && !ec) {
        fs::resize_file(WideToUtf8(targetPath), total, ec);
    }
    DiskGeometry geometry = source.Footer().Geometry;
    if (geometry.Heads == 0 || geometry.SectorsPerTrack == 0) {
        geometry = ComputeDiskGeometry(total);
    }
    // A flat file without its descriptor is no VMDK: the export has failed.
    const bool described = CreateVmdkInfoFile(targetPath, geometry.Heads, geometry.SectorsPerTrack);
    if (described) {
        LogInfo(prefix, "Vmdk File created successfully");
    } else {
        LogError(prefix, "Error writing the vmdk information file for :: ", targetPath);
    }
    source.Close();
    if (OnComplete) {
        OnComplete(Job, 0);
    }
    if (described && !stopped) {
        outputs.Keep();
    }
    return described && !stopped;
}

bool CRestoreImage::CreateVmdkInfoFile(const std::wstring& flatPath, unsigned heads, unsigned sectorsPerTrack) {
    LOG_SCOPE("CRestoreImage::CreateVmdkInfoFile");
    const std::string path = WideToUtf8(flatPath);
    const VmdkFileNames names = VmdkFileNamesFor(path);
    const std::string& flatName = names.Flat;
    const std::string& descriptorName = names.Descriptor;
    std::error_code ec;
    fs::rename(path, flatName, ec);
    if (ec) {
        return false;
    }
    const std::size_t slash = flatName.find_last_of('/');
    const std::size_t separator = slash != std::string::npos ? slash : flatName.find_last_of('\\');
    const std::string imageLocation = separator == std::string::npos ? flatName : flatName.substr(separator + 1);
    LogInfo(" <CreateVmdkInfoFile>RestoreImage Current Location: ", fs::current_path(ec).string());

    if (!fs::copy_file(ProgramDirectory() / kTemplateName, descriptorName, fs::copy_options::none, ec) || ec) {
        return false;
    }
    std::string text;
    {
        std::ifstream in(descriptorName, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        text = content.str();
    }
    const std::uint64_t flatSize = fs::file_size(flatName, ec);
    const std::uint64_t sectors = ec ? 0 : flatSize / 512;
    const std::uint64_t cylinders = heads == 0 || sectorsPerTrack == 0 ? 0 : sectors / heads / sectorsPerTrack;
    ReplaceAll(text, "[numOfSectors]", std::to_string(sectors));
    ReplaceAll(text, "[imgLocation]", imageLocation);
    ReplaceAll(text, "[numOfCylinders]", std::to_string(static_cast<std::uint16_t>(cylinders)));
    ReplaceAll(text, "[headsPerTrack]", std::to_string(heads));
    ReplaceAll(text, "[sectorsPerTrack]", std::to_string(sectorsPerTrack));
    std::ofstream out(descriptorName, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        // A descriptor still holding the template's placeholders describes nothing.
        fs::remove(descriptorName, ec);
        return false;
    }
    return true;
}
