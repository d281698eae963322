/*
 * Runs the target-device page. It lists the machine's disks or volumes through the disk-image
 * library into the current job and shows only the kind the source asks for. On Next it lists them
 * again and follows the chosen device by its path before the library's restore-target check runs.
 * Each activation replaces the job, keeping only the source path, partition range and whole-disk
 * mode of the job before it. The driver folder lives in the direct-streaming session of the
 * recovery context: the checkbox and Browse fill or clear it, and Next requires it when drivers
 * are to be injected.
 */
#include "wizard/RecoveryPage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <iterator>
#include <memory>

#include "app/Branding.h"
#include "app/RecoveryContext.h"
#include "platform/MessageBoxService.h"
#include "platform/Utf8.h"
#include "platform/ui/Controls.h"
#include "platform/ui/FileDialogReadOnly.h"
#include "platform/ui/PropertySheet.h"
#include "streaming/RemoteDiskRecovery.h"
#include "vhdlib/CVhdDllInputManager.h"
#include "wizard/ImagePasswordPrompt.h"
#include "wizard/PageIndex.h"

namespace {

// Column positions, in the same order as kColumns, so OnInitDialog and FillDeviceList index both
// by the same number.
enum DeviceColumn { ColumnName, ColumnType, ColumnSize, ColumnIndex };

// Title, alignment and starting width for each column, in DeviceColumn order; the array's size
// sets the tree's column count.
constexpr struct {
    const char* Title;
    Qt::Alignment Alignment;
    int Width;
} kColumns[] = {
    {"Device Name", Qt::AlignLeft, 100},
    {"Type", Qt::AlignHCenter, 100},
    {"Total Size", Qt::AlignRight, 120},
    {"index", Qt::AlignHCenter, 50},
};

// Item data of a row's first column: the device it names.
constexpr int kDevicePathRole = Qt::UserRole;
// ListAndFind compares this flag with DeviceRecord::IsDisk, together with the path, to pick the
// record out of a fresh listing.
constexpr int kIsDiskRole = Qt::UserRole + 1;

// How often Next lists the devices again while they keep changing under the restore-target check.
constexpr int kListingAttempts = 5;

// Shown both when nothing is selected and when the chosen device can no longer be found or
// checked.
constexpr const wchar_t* kSelectTarget = L"Please select a target device";

// The part of a display name between the first "(" and the first ")" after it; the whole text without brackets.
std::wstring InnerName(const std::wstring& displayName) {
    // For "Disk 0 (Entire Disk)" the brackets sit at 7 and 19, which gives substr(8, 11), "Entire
    // Disk". With no "(" the npos is carried into close, and a "(" with no later ")" also returns
    // the whole text.
    const std::size_t open = displayName.find(L'(');
    const std::size_t close = open == std::wstring::npos ? open : displayName.find(L')', open + 1);
    if (close == std::wstring::npos) {
        return displayName;
    }
    return displayName.substr(open + 1, close - open - 1);
}

// The text after the first "/" (all of it when there is none), up to the last "," when `toLastComma`.
std::wstring SizeOfDescription(const std::wstring& description, bool toLastComma) {
    // For "C:/500 GB, NTFS" with toLastComma, the text after the slash, "500 GB, NTFS", is cut at
    // its last comma to "500 GB". With no comma, rfind gives npos and substr keeps the whole rest.
    const std::size_t slash = description.find(L'/');
    std::wstring size = slash == std::wstring::npos ? description : description.substr(slash + 1);
    if (toLastComma) {
        size = size.substr(0, size.rfind(L','));
    }
    return size;
}

// The direct-streaming session also carries the driver folder of every restore. It is made at start-up; a wizard
// run without one (a test) gets one when a folder is chosen.
RemoteDiskRecovery& Session() {
    // The pointer is taken by reference, so a session made here is stored in the context and later
    // pages see the same folder.
    std::shared_ptr<RemoteDiskRecovery>& session = TheRecoveryContext().Session;
    if (!session) {
        session = std::make_shared<RemoteDiskRecovery>();
    }
    return *session;
}

// False when there is no session at all, so Next asks for a folder even if none was ever browsed.
bool DriverFolderChosen() {
    const std::shared_ptr<RemoteDiskRecovery>& session = TheRecoveryContext().Session;
    return session && !session->DriverFolder.empty();
}

// Why the restore-target check refused when it gave no reason: it could not read the image or tell its size.
std::wstring SilentRefusalText(const RecoveryJob& job, bool directStreaming) {
    if (directStreaming) {
        return L"The size of the disk chosen on the server is not known. Please choose the disk again.";
    }
    // The error-code overload keeps exists from throwing, and an error counts as not found.
    std::error_code ec;
    if (!std::filesystem::exists(WideToUtf8(job.SourcePath), ec)) {
        return L"The image file " + job.SourcePath + L" cannot be found.";
    }
    return L"The image file " + job.SourcePath + L" cannot be read, or the size to restore is not known.";
}

}  // namespace

RecoveryPage::RecoveryPage(QWidget* parent) : PropertyPage(parent) {
    SetHeaderTitle("Target Disk Selection for Restore or Driver Injection");
    SetHeaderSubTitle("Select the target disk to perform Restore / Select folder to search and inject Drivers");
}

void RecoveryPage::OnInitDialog() {
    auto* target = new QGroupBox(" Target Device ", this);
    devices_ = SetControlId(new QTreeWidget(target), 1015);
    devices_->setRootIsDecorated(false);
    devices_->setUniformRowHeights(true);
    devices_->setSelectionMode(QAbstractItemView::SingleSelection);
    devices_->setSelectionBehavior(QAbstractItemView::SelectRows);
    devices_->setColumnCount(static_cast<int>(std::size(kColumns)));
    devices_->header()->setStretchLastSection(false);
    devices_->setMinimumHeight(90);
    QTreeWidgetItem* header = devices_->headerItem();
    // Header titles, alignments and widths come from kColumns by column number.
    for (int column = 0; column < devices_->columnCount(); ++column) {
        header->setText(column, kColumns[column].Title);
        header->setTextAlignment(column, kColumns[column].Alignment | Qt::AlignVCenter);
        devices_->setColumnWidth(column, kColumns[column].Width);
    }
    auto* targetColumn = new QVBoxLayout(target);
    targetColumn->addWidget(new QLabel("Select the target device to recover", target));
    targetColumn->addWidget(devices_, 1);

    auto* drivers = new QGroupBox("Driver Injection", this);
    injectDriver_ = SetControlId(new QCheckBox("Click to Inject Driver to Restored Disk", drivers), 1119);
    browse_ = SetControlId(new QPushButton("Browse", drivers), 1029);
    // Browse stays off until the inject box is ticked; OnInjectDriverToggled keeps it in step with
    // the box.
    browse_->setEnabled(false);
    browse_->setMinimumWidth(100);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel("Select the folder to search for driver files", drivers), 1);
    folderRow->addWidget(browse_);
    auto* driversColumn = new QVBoxLayout(drivers);
    driversColumn->setSpacing(4);
    driversColumn->addWidget(injectDriver_);
    driversColumn->addLayout(folderRow);
    driversColumn->addWidget(new QLabel("Note : Extract the driver files [.sys,.inf] if they are archived", drivers));

    warning_ = SetControlId(new QLabel(this), 1117);
    warning_->setWordWrap(true);
    warning_->setTextFormat(Qt::PlainText);
    warning_->setMinimumHeight(2 * warning_->fontMetrics().lineSpacing() + 4);  // the longer warning wraps once

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(target, 1);
    column->addWidget(drivers);
    column->addWidget(warning_);

    connect(devices_, &QTreeWidget::itemSelectionChanged, this, &RecoveryPage::OnSelectionChanged);
    connect(injectDriver_, &QCheckBox::toggled, this, &RecoveryPage::OnInjectDriverToggled);
    connect(browse_, &QPushButton::clicked, this, &RecoveryPage::OnBrowse);
    SetWizardButtons(WizBack);
}

void RecoveryPage::OnSetActive() {
    warning_->clear();
    RecoveryContext& context = TheRecoveryContext();
    // A page reached without a job reads its source from an empty job, so RecoveryJob's defaults
    // fill the new one.
    const std::shared_ptr<RecoveryJob> source = context.Job ? context.Job : std::make_shared<RecoveryJob>();
    wholeDiskMode_ = source->WholeDisk;
    // The flag is saved before the new job and the listing and written back after them, so Next
    // tests the flag the source had.
    const std::int32_t imageEncrypted = context.ImageEncrypted;

    // Each activation starts a fresh job, so no target or device listing from an earlier visit
    // carries over; FillDeviceList lists into this new job.
    context.Job = std::make_shared<RecoveryJob>();
    // Driver injection always targets a whole disk, whatever the source's mode.
    if (context.Operation == OpDriverInjection) {
        wholeDiskMode_ = true;
    }
    FillDeviceList();

    RecoveryJob& job = *context.Job;
    job.SourcePath = source->SourcePath;
    job.PartitionOffset = source->PartitionOffset;
    job.PartitionLength = source->PartitionLength;
    job.WholeDisk = wholeDiskMode_;
    context.ImageEncrypted = imageEncrypted;
    // FillDeviceList has emptied the tree and with it the selection, so Next is withdrawn until a
    // row is chosen again.
    SetWizardButtons(WizBack);
}

void RecoveryPage::FillDeviceList() {
    // The job's listing is cleared as well, so DeviceList fills it from empty.
    devices_->clear();
    RecoveryJob& job = *TheRecoveryContext().Job;
    job.Devices->clear();
    CVhdDllInputManager::DeviceList(job);
    for (std::size_t i = 0; i < job.Devices->size(); ++i) {
        const DeviceRecord& record = (*job.Devices)[i];
        const std::wstring name = InnerName(record.DisplayName);
        // A record is a whole disk only when its bracketed name is exactly "Entire Disk"; only
        // records of the current mode get a row.
        const bool isDisk = name == L"Entire Disk";
        if (isDisk != wholeDiskMode_) {
            continue;
        }
        auto* row = new QTreeWidgetItem(devices_);
        // For a disk, the type reads e.g. "DISK-2"; for a volume, it is the label, and only volume
        // sizes are cut at the last comma. The index is i in the full listing, not the row number,
        // since rows are filtered.
        const std::wstring texts[] = {
            name,
            isDisk ? L"DISK-" + std::to_wstring(record.DiskNumber) : record.Label,
            SizeOfDescription(record.Description, !isDisk),
            std::to_wstring(i),
        };
        for (int column = 0; column < devices_->columnCount(); ++column) {
            row->setText(column, QString::fromStdWString(texts[column]));
            row->setTextAlignment(column, kColumns[column].Alignment | Qt::AlignVCenter);
        }
        row->setToolTip(ColumnName, QString::fromStdWString(record.DevicePath));
        // Path and kind are stored on the row, so Next can find the record again after a fresh
        // listing.
        row->setData(ColumnName, kDevicePathRole, QString::fromStdWString(record.DevicePath));
        row->setData(ColumnName, kIsDiskRole, isDisk);
    }
}

PageAnswer RecoveryPage::OnWizardNext() {
    RecoveryContext& context = TheRecoveryContext();
    RecoveryJob& job = *context.Job;
    const std::optional<ChosenDevice> chosen = SelectedDevice();
    if (!chosen) {
        MessageBox(static_cast<QWidget*>(this), kSelectTarget, MessageCaption(), MessageIcon::Error);
        return PageAnswer::Stay;
    }
    // The position in a fresh listing, not the one the rows came from; a device that has gone
    // since is refused and the list is redrawn.
    std::optional<int> position = ListAndFind(job, *chosen);
    if (!position) {
        return RefuseTarget();
    }

    bool accepted = true;
    std::wstring message;
    if (context.Operation != OpDriverInjection) {
        // Only an encrypted image file needs its password; a direct-streaming source is not
        // prompted. A cancelled prompt stays on the page with the focus on the list.
        if (context.ImageEncrypted != 0 && context.DirectStreamingChosen == 0 && !ObtainImagePassword(this)) {
            devices_->setFocus();
            return PageAnswer::Stay;
        }
        // None when the device vanished during the check or the listing kept moving; otherwise the
        // library's verdict, with `position` updated to the latest listing.
        const std::optional<bool> checked = CheckTarget(job, *chosen, *position, message);
        if (!checked) {
            return RefuseTarget();
        }
        accepted = *checked;
    }
    // Driver injection skips the check, so the target comes straight from the fresh listing. On a
    // refused check the target is still recorded, but the page stays.
    const DeviceRecord& target = (*job.Devices)[static_cast<std::size_t>(*position)];
    job.TargetPath = target.DevicePath;
    job.TargetDiskNumber = target.DiskNumber;

    // A folder is needed when injection is ticked or is the operation itself; unticking the box
    // has already cleared any folder.
    if ((injectDriver_->isChecked() || context.Operation == OpDriverInjection) && !DriverFolderChosen()) {
        MessageBox(static_cast<QWidget*>(this), L"Please select a folder to inject drivers to recovered OS.", L"Error",
                   MessageIcon::Error);
        return PageAnswer::Stay;
    }
    if (!accepted) {
        // An empty message means the library refused without a reason, so SilentRefusalText
        // supplies one.
        if (message.empty()) {
            MessageBox(static_cast<QWidget*>(this), SilentRefusalText(job, context.DirectStreamingChosen != 0),
                       MessageCaption(), MessageIcon::Error);
        } else {
            MessageBox(static_cast<QWidget*>(this), message, MessageCaption());
        }
        return PageAnswer::Stay;
    }
    return JumpTo(PageProgress);
}

PageAnswer RecoveryPage::OnWizardBack() {
    switch (TheRecoveryContext().Operation) {
        case OpDriverInjection:
            return JumpTo(PageMainOptions);
        case OpVhdRestore:
            return JumpTo(PageVhdRecovery);
        default:
            return JumpTo(PageDirectStreaming);
    }
}

void RecoveryPage::OnSelectionChanged() {
    if (devices_->selectedItems().isEmpty()) {
        return;  // the list was emptied
    }
    // Any selection offers Next; this warning replaces whatever the label showed, including the
    // driver-folder warning.
    SetWizardButtons(WizBack | WizNext);
    warning_->setText(
        "WARNING : The selected destination [Disk/Drive] will be formatted during restore and the existing data "
        "present in the disk/drive will be lost.");
}

void RecoveryPage::OnInjectDriverToggled(bool checked) {
    browse_->setEnabled(checked);
    // Clearing the folder makes DriverFolderChosen false, so ticking the box again later requires
    // a new Browse.
    if (!checked && TheRecoveryContext().Session) {
        TheRecoveryContext().Session->DriverFolder.clear();
    }
}

void RecoveryPage::OnBrowse() {
    const QString folder = PickFolder(this);
    if (folder.isEmpty()) {
        return;  // cancelled: the folder chosen before stays
    }
    // Session() makes a session when the context has none, so the folder has somewhere to be
    // stored.
    Session().DriverFolder = folder.toStdWString();
    warning_->setText("WARNING : The Drivers in the selected folder will be injected to the destination [Disk/Drive]");
}

std::optional<RecoveryPage::ChosenDevice> RecoveryPage::SelectedDevice() const {
    const QList<QTreeWidgetItem*> selected = devices_->selectedItems();
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    const QTreeWidgetItem& row = *selected.front();
    return ChosenDevice{row.data(ColumnName, kDevicePathRole).toString().toStdWString(),
                        row.data(ColumnName, kIsDiskRole).toBool()};
}

std::optional<int> RecoveryPage::ListAndFind(RecoveryJob& job, const ChosenDevice& device) const {
    // The listing is rebuilt from empty, and a match needs both the same path and the same kind.
    job.Devices->clear();
    CVhdDllInputManager::DeviceList(job);
    for (std::size_t i = 0; i < job.Devices->size(); ++i) {
        const DeviceRecord& record = (*job.Devices)[i];
        if (record.DevicePath == device.Path && record.IsDisk == device.IsDisk) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

std::optional<bool> RecoveryPage::CheckTarget(RecoveryJob& job, const ChosenDevice& device, int& position,
                                              std::wstring& message) const {
    const RecoveryContext& context = TheRecoveryContext();
    // The server disk's VolumeLength is passed as the remote size; it is 0 when there is no
    // session.
    const double remoteDiskSize =
        context.Session ? static_cast<double>(context.Session->SelectedDisk.VolumeLength) : 0.0;
    // Example: checked at position 3, the relisting finds the device at 4, so the check runs again
    // at 4. If the next relisting also finds it at 4, that verdict is returned. Five shifting
    // listings in a row give none.
    for (int attempt = 0; attempt < kListingAttempts; ++attempt) {
        // Cleared on each attempt, so only the last check's reason survives.
        message.clear();
        const bool accepted = CVhdDllInputManager::ValidateRestoreTarget(
            job.SourcePath, position, job.WholeDisk, job.PartitionLength, WideToUtf8(context.Password), message,
            context.DirectStreamingChosen != 0, remoteDiskSize, job.PartitionOffset);
        const std::optional<int> now = ListAndFind(job, device);
        if (!now) {
            return std::nullopt;
        }
        if (*now == position) {
            return accepted;
        }
        position = *now;
    }
    return std::nullopt;
}

PageAnswer RecoveryPage::RefuseTarget() {
    MessageBox(static_cast<QWidget*>(this), kSelectTarget, MessageCaption(), MessageIcon::Error);
    // Rebuilding the list drops the selection, so only Back is offered until a row is chosen
    // again.
    FillDeviceList();
    SetWizardButtons(WizBack);
    return PageAnswer::Stay;
}
