/*
 * Lets the operator pick a VHD file from an editable list or a file dialog, then finds the
 * backup-set listing in the file's folder and shows, as a tree, the disk the file is named after
 * with its partitions. Reload is the one path from a chosen file to the tree: it clears the tree,
 * reads the listing into listing_, groups its records into disks_ with BuildDisks and turns the
 * named entries into items with FillTree. A disk item's data is its position in disks_; a
 * partition item's data is its position in shownPartitions_, which is filled along with the items
 * and cleared with them. A choice in the tree goes into the recovery context's job and offers
 * Next; Next then adds the VHD path.
 */
#include "wizard/RestoreTreeListDlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>

#include "app/BackupConfigFile.h"
#include "app/Branding.h"
#include "app/RecoveryContext.h"
#include "platform/MessageBoxService.h"
#include "platform/Utf8.h"
#include "platform/ui/Controls.h"
#include "platform/ui/FileDialogReadOnly.h"
#include "platform/ui/PropertySheet.h"
#include "wizard/DiskTree.h"
#include "wizard/ImageDiskIndex.h"
#include "wizard/PageIndex.h"

CRestoreTreeListDlg::CRestoreTreeListDlg(QWidget* parent) : PropertyPage(parent) {
    SetHeaderTitle("Recover Disk or a Partition");
    SetHeaderSubTitle("Recover Disk or Partition using available VHD file");
}

void CRestoreTreeListDlg::OnInitDialog() {
    // Next stays off until a disk or partition is chosen in the tree.
    SetWizardButtons(WizBack);

    images_ = SetControlId(new QComboBox(this), 1021);
    images_->setEditable(true);
    images_->setInsertPolicy(QComboBox::NoInsert);
    images_->lineEdit()->setPlaceholderText("Browse to the file which you need to recover");
    images_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto* browse = SetControlId(new QPushButton("Browse", this), 1098);
    browse->setMinimumWidth(100);

    tree_ = MakeDiskTree(this);

    auto* location = new QHBoxLayout;
    location->addWidget(new QLabel("Location:", this));
    location->addWidget(images_, 1);
    location->addWidget(browse);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new QLabel("1. Browse and select the VHD file ", this));
    column->addLayout(location);
    column->addSpacing(6);
    column->addWidget(new QLabel("2. Select a disk", this));
    column->addWidget(tree_, 1);

    connect(browse, &QPushButton::clicked, this, &CRestoreTreeListDlg::OnBrowse);
    // Only the operator's choice in the list counts as a selection change; the page's own selection does not.
    connect(images_, &QComboBox::activated, this, &CRestoreTreeListDlg::OnImageSelected);
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, &CRestoreTreeListDlg::OnTreeSelectionChanged);
}

void CRestoreTreeListDlg::OnSetActive() {
    // Next is withdrawn on every visit because the tree is rebuilt and no longer shows an earlier
    // choice; with no VHD selected, Reload returns at once and the tree stays empty.
    SetWizardButtons(WizBack);
    ClearTree();
    Reload();
}

PageAnswer CRestoreTreeListDlg::OnWizardNext() {
    RecoveryContext& context = TheRecoveryContext();
    // The job is made here if none exists yet; the tree's selection handler does the same, so
    // either may come first.
    if (!context.Job) {
        context.Job = std::make_shared<RecoveryJob>();
    }
    context.Job->SourcePath = SelectedImage();
    return JumpTo(PageTargetDevice);
}

PageAnswer CRestoreTreeListDlg::OnWizardBack() {
    return JumpTo(PageMainOptions);
}

void CRestoreTreeListDlg::Reload() {
    if (images_->currentIndex() < 0) {
        return;
    }
    const std::wstring image = SelectedImage();
    // Example: "/mnt/backup/Disk0.vhd" has its last '/' at 11, giving the folder "/mnt/backup"; a
    // path with no '/' is taken whole as the folder.
    const std::size_t separator = image.rfind(L'/');
    // The folder of the file; "/" for a file at the root.
    const std::wstring folder =
        separator == std::wstring::npos ? image : image.substr(0, std::max<std::size_t>(separator, 1));
    // A folder that does not exist (a mistyped path) is not searched: the search waits ten seconds for a folder
    // it cannot open, which is meant for a drive still being connected, not for a path that is not there.
    std::error_code ec;
    const std::wstring configFile =
        std::filesystem::is_directory(WideToUtf8(folder), ec) ? FindBackupConfigFile(folder) : std::wstring();
    // The tree is emptied before the listing is checked, so a file without a listing never leaves
    // the previous file's disks on show.
    ClearTree();
    if (!configFile.empty() && std::filesystem::exists(WideToUtf8(configFile), ec)) {
        // BuildDisks appends to disks_ and the listing is read into the same object on every
        // reload, so both are reset first.
        disks_.clear();
        listing_.Reset();
        listing_.ReadListingXml(WideToUtf8(configFile));  // a listing that cannot be read leaves the tree empty
        BuildDisks(image);
        FillTree();
    } else {
        MessageBox(static_cast<QWidget*>(this),
                   L"No BMR Config file is found. Choose the correct directory where files are restored from the "
                   L"server.",
                   MessageCaption());
        disks_.clear();
    }
}

void CRestoreTreeListDlg::OnBrowse() {
    CFileDialog_ReadOnly dialog(this, CFileDialog_ReadOnly::DiskImageFilter);
    dialog.SetFilter("Image File(*.vhd)", "*.vhd");
    if (!dialog.DoModal()) {
        return;
    }
    const QString path = dialog.GetPathName();
    // A path already in the list is selected rather than added a second time.
    int index = images_->findText(path);
    if (index < 0) {
        images_->addItem(path);
        index = images_->count() - 1;
    }
    images_->setCurrentIndex(index);
    // Next is withdrawn because the new tree drops any choice made in the old one.
    SetWizardButtons(WizBack);
    Reload();
    // The dialog may have changed the current directory; the program's files are found relative to it.
    std::error_code ec;
    std::filesystem::current_path(TheRecoveryContext().StartDirectory, ec);
}

void CRestoreTreeListDlg::OnImageSelected() {
    SetWizardButtons(WizBack);
    Reload();
}

// Records the disk or partition chosen in the tree. Choosing a disk keeps the partition range chosen before.
void CRestoreTreeListDlg::OnTreeSelectionChanged() {
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    // An empty selection changes neither the job nor the buttons.
    if (selected.isEmpty()) {
        return;
    }
    RecoveryContext& context = TheRecoveryContext();
    if (!context.Job) {
        context.Job = std::make_shared<RecoveryJob>();
    }
    RecoveryJob& job = *context.Job;
    const QTreeWidgetItem& item = *selected.front();
    // Only disk items have children: BuildDisks names a disk only together with its first
    // partition record, so every disk item shown has at least one partition.
    if (item.childCount() > 0) {
        job.WholeDisk = true;
    } else {
        // The item's data is a position in shownPartitions_, which ClearTree and FillTree keep in
        // step with the tree's items.
        const PartitionListing& partition =
            shownPartitions_[static_cast<std::size_t>(item.data(0, kDiskTreeDataRole).toInt())];
        job.WholeDisk = false;
        job.PartitionOffset = partition.StartingOffset;
        job.PartitionLength = partition.VolumeLength;
    }
    SetWizardButtons(WizBack | WizNext);
}

std::wstring CRestoreTreeListDlg::SelectedImage() const {
    const int index = images_->currentIndex();
    return index < 0 ? std::wstring() : images_->itemText(index).toStdWString();
}

// One entry per run of records of the same disk, in listing order, starting with an empty one; only the disk the
// VHD is named after ("Disk<N>...") gets its name and partitions.
void CRestoreTreeListDlg::BuildDisks(const std::wstring& imagePath) {
    // When the file's name yields no disk number, imageDisk is empty, no record matches, every
    // entry stays unnamed and the tree stays empty.
    const std::optional<int> imageDisk = ImageDiskIndex(imagePath);
    std::int32_t previousDisk = -1;
    DiskEntry current;
    for (const PartitionListing& record : listing_.Partitions) {
        const bool ofImageDisk = imageDisk == record.AssociatedDisk;
        // Example: records of disks 0, 0, 1 with a VHD named for disk 1 give an empty entry, an
        // unnamed entry for disk 0 with no partitions, and "Disk1" with one partition; records of
        // one disk split by another disk's records form separate entries.
        if (record.AssociatedDisk != previousDisk) {
            disks_.push_back(std::move(current));
            current = DiskEntry();
            previousDisk = record.AssociatedDisk;
            if (ofImageDisk) {
                current.Name = L"Disk" + std::to_wstring(record.AssociatedDisk);
            }
        }
        if (ofImageDisk) {
            // Only the name, offset and length are copied, which is all the tree and the job read.
            PartitionListing shown;
            shown.PartitionName = record.PartitionName;
            shown.StartingOffset = record.StartingOffset;
            shown.VolumeLength = record.VolumeLength;
            current.Partitions.push_back(std::move(shown));
        }
    }
    disks_.push_back(std::move(current));
}

void CRestoreTreeListDlg::FillTree() {
    // Position 0 is the empty entry that BuildDisks pushes before the first record's disk, so the
    // loop starts at 1.
    for (std::size_t position = 1; position < disks_.size(); ++position) {
        const DiskEntry& disk = disks_[position];
        if (disk.Name.empty()) {
            continue;
        }
        // A disk's size is the sum of its partitions' lengths: partitions of 500 and 1000 give
        // 1500, and space outside the listed partitions is not counted.
        const std::uint64_t capacity =
            std::accumulate(disk.Partitions.begin(), disk.Partitions.end(), std::uint64_t{0},
                            [](std::uint64_t sum, const PartitionListing& p) { return sum + p.VolumeLength; });
        QTreeWidgetItem* diskItem =
            MakeDiskTreeItem(disk.Name, capacity, static_cast<int>(position), QStyle::SP_DriveHDIcon);
        tree_->addTopLevelItem(diskItem);
        for (const PartitionListing& partition : disk.Partitions) {
            diskItem->addChild(MakeDiskTreeItem(partition.PartitionName, partition.VolumeLength,
                                                static_cast<int>(shownPartitions_.size()), QStyle::SP_DirIcon));
            shownPartitions_.push_back(partition);
        }
        diskItem->setExpanded(true);
    }
}

// Both are cleared together because partition items find their records in shownPartitions_ by
// position.
void CRestoreTreeListDlg::ClearTree() {
    tree_->clear();
    shownPartitions_.clear();
}
