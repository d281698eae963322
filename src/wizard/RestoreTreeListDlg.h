// The VHD recovery page (index 3): the VHD file to restore from, then its whole disk or one partition of it. The
// disks and partitions shown come from the backup-set listing that the server stores beside the VHD files; only
// the disk the file is named after is offered. Next is offered once a disk or partition is chosen in the tree
// shown now, and leads to the target device page.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/PropertyPage.h"
#include "vhdlib/CBackupSetInfo.h"

class QComboBox;
class QString;
class QTreeWidget;

class CRestoreTreeListDlg : public PropertyPage {
    Q_OBJECT

public:
    explicit CRestoreTreeListDlg(QWidget* parent = nullptr);

    // Builds the page: the VHD path box, "Browse" and the tree of disks and partitions; offers Back.
    void OnInitDialog() override;
    // Offers Back and shows the tree of the VHD selected in the box again.
    void OnSetActive() override;
    // Puts the selected VHD path into the job and goes to the target device page.
    PageAnswer OnWizardNext() override;
    // The main options page.
    PageAnswer OnWizardBack() override;

    // Reads the listing beside the selected VHD and shows its disk; without a listing tells the operator.
    // Nothing happens while no VHD is selected.
    void Reload();

private:
    // A disk of the listing with the partition records that belong to it; the name is empty for a disk that
    // is not the VHD's.
    struct DiskEntry {
        std::wstring Name;
        std::vector<PartitionListing> Partitions;
    };

    void OnBrowse();
    // Adds `path` to the box unless it is there, selects it and shows its tree.
    void ShowImage(const QString& path);
    void OnPathEdited(const QString& text);
    void OnImageSelected();
    void OnTreeSelectionChanged();

    std::wstring SelectedImage() const;
    void BuildDisks(const std::wstring& imagePath);
    void FillTree();
    void ClearTree();

    QComboBox* images_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    CBackupSetInfo listing_;
    std::vector<DiskEntry> disks_;
    std::vector<PartitionListing> shownPartitions_;  // a partition item's data is its position here
};
