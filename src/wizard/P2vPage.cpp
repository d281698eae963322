#include "wizard/P2vPage.h"

#include <sys/statvfs.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>

#include "app/BackupConfigFile.h"
#include "app/Branding.h"
#include "app/DriveLetters.h"
#include "app/RecoveryContext.h"
#include "app/TextFormats.h"
#include "platform/MessageBoxService.h"
#include "platform/Utf8.h"
#include "platform/ui/Controls.h"
#include "platform/ui/FileDialogReadOnly.h"
#include "platform/ui/PropertySheet.h"
#include "vhdlib/CCodeException.h"
#include "vhdlib/CVHDFile.h"
#include "vhdlib/CVhdDllInputManager.h"
#include "wizard/ImageDiskIndex.h"
#include "wizard/ImagePasswordPrompt.h"
#include "wizard/PageIndex.h"

namespace {

constexpr int kSourceEdit = 1018;
constexpr int kSourceBrowse = 1019;
constexpr int kTargetEdit = 1020;
constexpr int kTargetBrowse = 1021;
constexpr int kVmdkChoice = 1035;
constexpr int kVhdChoice = 1036;

constexpr std::int32_t kVhdFormat = 1;
constexpr std::int32_t kVmdkFormat = 2;

constexpr const wchar_t* kNoListingMessage =
    L"No BMR Config file is found. Choose the correct directory where files are restored from the server.";

bool Exists(const std::wstring& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::exists(WideToUtf8(path), error);
}

// The path without its last component: everything before the last '/' (unchanged when there is none).
std::wstring CutAtLastSeparator(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L'/');
    return separator == std::wstring::npos ? path : path.substr(0, separator);
}

// The backup set's listing for an image in `sourceFolder`: a ".sbc" file beside the image, else the one the
// server's download layout keeps three levels up, in "conf" under the set's folder and named after it (the
// name keeps its leading '/', so the path has "conf//"). An image at the top of the tree (an empty folder)
// has no such place: empty.
std::wstring FindListingFor(const std::wstring& sourceFolder) {
    if (std::wstring beside = FindBackupConfigFile(sourceFolder); Exists(beside)) {
        return beside;
    }
    if (sourceFolder.empty()) {
        return {};
    }
    std::wstring setFolder = sourceFolder;
    for (int level = 0; level < 3; ++level) {
        setFolder = CutAtLastSeparator(setFolder);
    }
    const std::size_t separator = setFolder.find_last_of(L'/');
    const std::wstring setName = separator == std::wstring::npos ? setFolder : setFolder.substr(separator);
    return setFolder + L"/conf/" + setName + L".sbc";
}

// "Merged_" and the five characters after the source's last '/' (fewer when the name is shorter), with the
// format's extension.
std::wstring MergedFileName(const std::wstring& source, std::int32_t format) {
    const std::size_t separator = source.find_last_of(L'/');
    const std::wstring baseName = source.substr(separator == std::wstring::npos ? 0 : separator + 1, 5);
    return L"Merged_" + baseName + (format == kVhdFormat ? L".vhd" : L".vmdk");
}

// The free bytes of the filesystem that holds `folder`, as the caller may use them.
std::uint64_t FreeBytesOfFileSystem(const std::wstring& folder) {
    struct statvfs stats {};
    if (::statvfs(WideToUtf8(folder).c_str(), &stats) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize;
}

// The free space of the drive that holds the target folder: the listed volume mounted at its drive root; for a
// network drive, or a filesystem on no listed volume (tmpfs, an overlay root), what the filesystem gives.
std::uint64_t TargetFreeSpace(const std::wstring& targetFolder) {
    if (!IsMappedNetworkDrive(targetFolder)) {
        StorageSystem& storage = DefaultStorageSystem();
        const std::wstring driveRoot = Utf8ToWide(storage.DriveRootOf(WideToUtf8(targetFolder)));
        std::uint64_t freeBytes = 0;
        if (FindVolumeFreeSpace(storage, driveRoot, freeBytes)) {
            return freeBytes;
        }
    }
    return FreeBytesOfFileSystem(targetFolder);
}

// The used space the listing gives for the partitions of the image's disk; 0 when the name gives no disk.
std::uint64_t ListedUsedSpace(const std::wstring& source, const CBackupSetInfo& backupSet) {
    const std::optional<int> diskIndex = ImageDiskIndex(source);
    std::uint64_t used = 0;
    for (const PartitionListing& partition : backupSet.Partitions) {
        if (diskIndex && partition.AssociatedDisk == *diskIndex) {
            used += partition.UsedSpace;
        }
    }
    return used;
}

// The room the virtual disk needs: for a merged VHD the used space of the disk's partitions when the listing
// gives it, else the disk size recorded in the image. False when the image refuses the context's key; an image
// that does not open for any other reason needs no room that can be known.
bool RequiredSpace(const std::wstring& source, std::int32_t format, const CBackupSetInfo& backupSet,
                   std::uint64_t& required) {
    required = format == kVhdFormat ? ListedUsedSpace(source, backupSet) : 0;
    if (required != 0) {
        return true;
    }
    try {
        CVHDFile image;
        if (image.Open(source, true, TheRecoveryContext().Password.c_str())) {
            required = image.Footer().CurrentSize;
        }
    } catch (const CCodeException& error) {
        return error.Code != CCodeException::InvalidPasswordError;
    }
    return true;
}

QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLineEdit* PathEdit(int id, QWidget* parent) {
    auto* edit = SetControlId(new QLineEdit(parent), id);
    edit->setReadOnly(true);
    return edit;
}

}  // namespace

P2vPage::P2vPage(QWidget* parent) : PropertyPage(parent) {
    SetHeaderTitle("P2V Conversion");
    SetHeaderSubTitle("Converting physical disk image to a virtual disk");
}

void P2vPage::OnInitDialog() {
    auto* sourceBrowse = SetControlId(new QPushButton("Browse", this), kSourceBrowse);
    auto* targetBrowse = SetControlId(new QPushButton("Browse", this), kTargetBrowse);
    auto* paths = new QGridLayout;
    paths->addWidget(PlainLabel("Source File", this), 0, 0, 1, 2);
    paths->addWidget(PathEdit(kSourceEdit, this), 1, 0);
    paths->addWidget(sourceBrowse, 1, 1);
    paths->addWidget(PlainLabel("Target Folder Path", this), 2, 0, 1, 2);
    paths->addWidget(PathEdit(kTargetEdit, this), 3, 0);
    paths->addWidget(targetBrowse, 3, 1);
    paths->setRowMinimumHeight(2, 30);
    paths->setColumnStretch(0, 1);

    auto* format = new QGroupBox(" Virtual Disk Format ", this);
    auto* vmdk = SetControlId(new QRadioButton("VMDK", format), kVmdkChoice);
    auto* vhd = SetControlId(new QRadioButton("VHD", format), kVhdChoice);
    auto* choices = new QHBoxLayout(format);
    choices->addWidget(vmdk);
    choices->addWidget(vhd);
    choices->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addLayout(paths);
    column->addWidget(format);
    column->addStretch(1);

    connect(sourceBrowse, &QPushButton::clicked, this, &P2vPage::OnBrowseSource);
    connect(targetBrowse, &QPushButton::clicked, this, &P2vPage::OnBrowseTarget);
    connect(vmdk, &QRadioButton::clicked, this, [this] { VirtualFormat = kVmdkFormat; });
    connect(vhd, &QRadioButton::clicked, this, [this] { VirtualFormat = kVhdFormat; });

    vmdk->setChecked(true);
    VirtualFormat = kVmdkFormat;
}

void P2vPage::OnSetActive() {
    SetWizardButtons(WizBack | WizNext);
}

// Without a chosen image there is no folder to search: the operator hears at once that no listing was found.
void P2vPage::OnBrowseSource() {
    CFileDialog_ReadOnly dialog(this, CFileDialog_ReadOnly::DiskImageFilter);
    dialog.SetFilter("Image File(*.vhd)", "*.vhd");
    ConfigFilePath.clear();
    if (dialog.DoModal()) {
        SetControlText(FindControl(this, kSourceEdit), dialog.GetPathName());
        ConfigFilePath = FindListingFor(CutAtLastSeparator(dialog.GetPathName().toStdWString()));
    }
    if (!Exists(ConfigFilePath)) {
        ConfigFilePath.clear();
        MessageBox(static_cast<QWidget*>(this), kNoListingMessage, MessageCaption(), MessageIcon::Error);
        return;
    }
    BackupSet.Reset();
    BackupSet.ReadListingXml(WideToUtf8(ConfigFilePath));
}

void P2vPage::OnBrowseTarget() {
    const QString folder = PickFolder(this);
    if (!folder.isEmpty()) {
        SetControlText(FindControl(this, kTargetEdit), folder);
    }
}

PageAnswer P2vPage::OnWizardNext() {
    RecoveryContext& context = TheRecoveryContext();
    const auto refuse = [this](const wchar_t* text) {
        MessageBox(static_cast<QWidget*>(this), text, MessageCaption(), MessageIcon::Error);
        return PageAnswer::Stay;
    };
    const std::wstring source = ControlText(FindControl(this, kSourceEdit)).toStdWString();
    const std::wstring targetFolder = ControlText(FindControl(this, kTargetEdit)).toStdWString();
    if (source.empty()) {
        return refuse(L"Please select a source file.");
    }
    if (targetFolder.empty()) {
        return refuse(L"Please select a target location.");
    }
    if (!Exists(ConfigFilePath)) {
        return refuse(kNoListingMessage);
    }

    auto job = std::make_shared<RecoveryJob>();
    context.Job = job;
    job->SourcePath = source;
    const std::wstring outputName = MergedFileName(source, VirtualFormat);
    const std::wstring output = targetFolder + L"/" + outputName;
    if (Exists(output)) {
        MessageBox(static_cast<QWidget*>(this),
                   L"Selection destination already contains a file named " + outputName +
                       L". Change the destination location or delete the existing file to continue.",
                   MessageCaption());
        return PageAnswer::Stay;
    }
    job->TargetPath = output;
    job->VirtualDiskFormat = VirtualFormat;
    job->WholeDisk = true;

    if (context.ImageEncrypted != 0 && !ObtainImagePassword(this)) {
        return PageAnswer::Stay;
    }
    const std::uint64_t freeBytes = TargetFreeSpace(targetFolder);
    std::uint64_t required = 0;
    if (!RequiredSpace(source, VirtualFormat, BackupSet, required)) {
        return refuse(L"Enter password to decrypt the image for recovery or conversion.");
    }
    if (freeBytes < required) {
        MessageBox(static_cast<QWidget*>(this),
                   L"Selected target location space is less than the source image. Choose a target location with "
                   L"free space of " +
                       FormatByteSize(required) + L".",
                   MessageCaption());
        return PageAnswer::Stay;
    }
    return JumpTo(PageProgress);
}

PageAnswer P2vPage::OnWizardBack() {
    return JumpTo(PageMainOptions);
}
