// The P2V page (index 6): the operator picks a backup image, a folder for the virtual disk and its format (a
// merged VHD or a VMDK). The page finds and reads the backup set's listing beside the image; Next names the
// output file, refuses an existing one, obtains the image's key when the backup is encrypted, checks that the
// folder has room, and hands the conversion to the progress page.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/PropertyPage.h"
#include "vhdlib/CBackupSetInfo.h"

class P2vPage : public PropertyPage {
    Q_OBJECT

public:
    explicit P2vPage(QWidget* parent = nullptr);

    // Builds the page with "VMDK" chosen.
    void OnInitDialog() override;
    // Offers Back and Next.
    void OnSetActive() override;
    // Makes the conversion job and shows the progress page once every check passes; otherwise says why and stays.
    PageAnswer OnWizardNext() override;
    // The main options page.
    PageAnswer OnWizardBack() override;

private:
    // Source "Browse" (1019): the image, then its backup set's listing.
    void OnBrowseSource();
    // Target "Browse" (1021): the folder that receives the virtual disk.
    void OnBrowseTarget();

    std::int32_t VirtualFormat = 2;  // 1 = VHD, 2 = VMDK
    std::wstring ConfigFilePath;     // the listing found for the chosen image; empty when none was found
    CBackupSetInfo BackupSet;        // the listing's disks and partitions
};
