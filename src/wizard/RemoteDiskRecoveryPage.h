// The direct-streaming page (index 4): the operator connects to the backup server with its address and an
// authorization code, picks a restore point and then a disk from the tree of the disks and partitions backed up at
// that point. The page drives the recovery context's session and writes the choices into it and into the current
// job; only a whole disk leads on, to the target device page.
//
// Every request to the server runs on a worker, one at a time: meanwhile the page's controls, Back and Next are
// off and Cancel stays live; the outcome is shown on the UI thread when the worker is done. The first Connect of a
// program run configures the restore log.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/MessageBoxService.h"
#include "platform/ui/PropertyPage.h"
#include "vhdlib/CBackupSetInfo.h"
#include "wizard/ServerRequest.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class RemoteDiskRecovery;

class RemoteDiskRecoveryPage : public PropertyPage {
    Q_OBJECT

public:
    explicit RemoteDiskRecoveryPage(QWidget* parent = nullptr);

    // Builds the page (branded texts, the tree's two columns); offers Back.
    void OnInitDialog() override;
    // Offers Back and shows the disk tree again from the disk list received last; with the session's channel
    // closed (after a restore, or never connected) the page is empty and waits for Connect.
    void OnSetActive() override;
    // The target device page for a whole disk; a partition is refused and the page stays.
    PageAnswer OnWizardNext() override;
    // The main options page.
    PageAnswer OnWizardBack() override;

    // Connect (1121): checks the fields, configures the restore log on the first Connect, then connects,
    // authenticates and lists the restore points on a worker.
    void OnClickInitiateRestoreButton();
    // Whether a request to the server is running.
    bool RequestRunning() const { return request_.Running(); }

private:
    struct ConnectOutcome;

    void OnRestorePointPicked(int index);
    void OnTvnSelchangedRestorelist();
    void FinishConnect(const ConnectOutcome& outcome);
    void FinishDiskList(const std::string& xml);

    // Runs `work` on the request's worker with the page's controls and the wizard buttons off, then `done` on the
    // UI thread with them back on (Back only: a new answer never leaves a choice behind).
    void RunRequest(std::function<void()> work, std::function<void()> done);
    void EnableControls(bool enabled);
    // Empties the disk tree and withdraws the disk chosen in it, and with it Next.
    void ClearDiskChoice();
    // Reads the disk list received last and shows one item per run of partition records of the same disk.
    void RebuildDiskTree();
    void Tell(const std::wstring& text, MessageIcon icon = MessageIcon::None);

    QLineEdit* server_ = nullptr;
    QLineEdit* code_ = nullptr;
    QPushButton* connect_ = nullptr;
    QComboBox* restorePoints_ = nullptr;
    QTreeWidget* disks_ = nullptr;
    std::string diskListXml_;
    CBackupSetInfo listing_;
    std::vector<PartitionListing> treeRecords_;  // a partition item's data is its position here
    ServerRequest request_;
};
