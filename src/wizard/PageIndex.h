// The positions of the wizard's pages in ProSheet; every page transition names its target by this index.
#pragma once

enum WizardPageIndex : int {
    PageWelcome = 0,             // BMRStartPage
    PageLicense = 1,             // LicenseAgreement
    PageMainOptions = 2,         // MainOptionPage
    PageVhdRecovery = 3,         // CRestoreTreeListDlg
    PageDirectStreaming = 4,     // RemoteDiskRecoveryPage
    PageTargetDevice = 5,        // RecoveryPage
    PageP2v = 6,                 // P2vPage
    PageDriverInstall = 7,       // DriverInstall
    PageDissimilarHardware = 8,  // DissimalrHardware
    PageProgress = 9,            // ProgressPage
    PageFinish = 10,             // FinishPage
    PageCount = 11,
};
