// The direct-streaming page (index 4): the backup server, the restore point and the disk to restore. Next is
// offered once a disk or partition is chosen; only a whole disk leads on, to the target device page.
#pragma once

#include "platform/ui/PropertyPage.h"

class RemoteDiskRecoveryPage : public PropertyPage {
    Q_OBJECT

public:
    explicit RemoteDiskRecoveryPage(QWidget* parent = nullptr);

    // Offers Back; Next comes with a choice.
    void OnSetActive() override;
    // The target device page for a whole disk; a partition is refused and the page stays.
    PageAnswer OnWizardNext() override;
    // The main options page.
    PageAnswer OnWizardBack() override;
};
