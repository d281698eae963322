// The main options page (index 2), the hub of the wizard: the operator picks the operation; Next routes to its
// pages or, for the boot configuration, runs its repair at once on a worker thread. The page also opens the
// network and drive-mapping dialog and a command prompt. Every activation starts a new recovery job.
#pragma once

#include <thread>

#include "platform/ui/PropertyPage.h"

class QButtonGroup;
struct BootRepairOutcome;

class MainOptionPage : public PropertyPage {
    Q_OBJECT

public:
    explicit MainOptionPage(QWidget* parent = nullptr);
    // Waits for a boot repair still running (the wizard was closed meanwhile) and the command prompt's check.
    ~MainOptionPage() override;

    // Builds the page; the operation starts as direct streaming with its radio button checked.
    void OnInitDialog() override;
    // Offers Back and Next and makes a fresh, empty job the context's current one; the last job's image
    // password is wiped.
    void OnSetActive() override;
    // Routes by the chosen operation (see the .cpp); Back follows the plain order (the licence page).
    PageAnswer OnWizardNext() override;

    // The page's commands by control number, whether or not this layout has a control for them: the operation
    // choices 1007 to 1012, the command prompt 1029, the settings dialog 1089, and the tools 1090, 1092 to 1094.
    void OnCommand(int id);

private:
    void StartBootRepair();
    void FinishBootRepair(const BootRepairOutcome& outcome);
    void StartCommandPrompt();
    void StartTool(const char* relativePath) const;
    void ChangeScreenResolution() const;

    QButtonGroup* operations_ = nullptr;
    std::thread bootRepair_;     // runs the boot repair batch; joined when it reports back to the UI thread
    std::thread commandPrompt_;  // starts the command prompt and watches its first second
};
