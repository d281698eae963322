// The target device page (index 5): the disk or volume to restore onto, or the disk whose Windows receives
// drivers, and the folder of drivers to inject after a restore. Next is offered once a device is chosen; it
// obtains the image key, has the choice checked and leads to the progress page. Back returns to the page the
// operation came from.
//
// Rows name their device by its path, not by its position: Next lists the devices again and follows the path,
// so a disk attached or detached meanwhile never turns the choice into another device.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/PropertyPage.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;
struct RecoveryJob;

class RecoveryPage : public PropertyPage {
    Q_OBJECT

public:
    explicit RecoveryPage(QWidget* parent = nullptr);

    // Builds the page and the list's four columns; offers Back.
    void OnInitDialog() override;
    // Starts a new job that keeps the source chosen before (image, partition range, encryption), lists whole
    // disks or volumes as that source asks, and offers Back.
    void OnSetActive() override;
    // Follows the chosen device into a fresh listing, obtains the image key, runs the restore-target check and
    // requires a driver folder when drivers are to be injected; the progress page when all pass, else stays.
    PageAnswer OnWizardNext() override;
    // The main options page for driver injection, the VHD page for a VHD restore, else the direct-streaming page.
    PageAnswer OnWizardBack() override;

    // Rebuilds the list from a fresh device listing in the current job: whole disks in whole-disk mode, volumes
    // otherwise; the "index" column keeps each record's position in the listing.
    void FillDeviceList();

private:
    // The device a row names: its path and whether it is a whole disk (a disk and a filesystem on the whole disk
    // share the path).
    struct ChosenDevice {
        std::wstring Path;
        bool IsDisk = false;
    };

    void OnSelectionChanged();
    void OnInjectDriverToggled(bool checked);
    void OnBrowse();

    std::optional<ChosenDevice> SelectedDevice() const;
    // Lists the devices again into the job; the position of `device` there, or none when it has gone.
    std::optional<int> ListAndFind(RecoveryJob& job, const ChosenDevice& device) const;
    // The restore-target check of the device at `position`; the check lists the devices itself, so the listing is
    // repeated until the position it was given still names the device afterwards. None when the device has gone
    // (or the machine's devices keep changing); `position` ends as the device's position in the job's listing.
    std::optional<bool> CheckTarget(RecoveryJob& job, const ChosenDevice& device, int& position,
                                    std::wstring& message) const;
    // Tells the operator to choose again and shows the devices there are now.
    PageAnswer RefuseTarget();

    QTreeWidget* devices_ = nullptr;
    QCheckBox* injectDriver_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLabel* warning_ = nullptr;
    bool wholeDiskMode_ = true;
};
