/*
 * Lets the operator pick the recovery operation and routes the wizard from it. The operation
 * radios sit in a QButtonGroup and the two push buttons have their own connections, and all of
 * them reach OnCommand by control number. OnCommand writes the chosen operation into the shared
 * recovery context, which OnWizardNext reads to jump to a page or start the boot repair. The boot
 * repair and the command prompt run on std::thread members. Each worker reports back through a
 * queued call, so message boxes and page changes happen on the UI thread. The destructor joins
 * whatever thread is still joinable.
 */
#include "wizard/MainOptionPage.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/Branding.h"
#include "app/ProcessHelpers.h"
#include "app/RecoveryContext.h"
#include "app/SecretText.h"
#include "app/Settings.h"
#include "logging/LoggingFacade.h"
#include "platform/MessageBoxService.h"
#include "platform/ProcessRunner.h"
#include "platform/Utf8.h"
#include "platform/ui/BrandingTexts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MultiLineRadioButton.h"
#include "platform/ui/PropertySheet.h"
#include "sysprep/BootRepair.h"
#include "wizard/CommandPrompt.h"
#include "wizard/MapDrivePage.h"
#include "wizard/PageIndex.h"

namespace {

// Operation choices: control number and the operation it selects.
constexpr struct {
    // Each number must equal the id given to OperationChoice for the same button, since OnCommand
    // matches clicked ids against this table.
    int Control;
    OperationKind Operation;
} kOperationCommands[] = {
    {1007, OpVhdRestore},      {1008, OpHardwareMigration}, {1009, OpP2vConversion},
    {1010, OpDriverInjection}, {1011, OpDirectStreaming},   {1012, OpBootRepair},
};

// The value that keeps the operator on the page without a word.
constexpr std::int32_t kSilentOperation = 6;

// The button's group id is its control number, so idClicked hands OnCommand the same number it
// looks up in kOperationCommands.
MultiLineRadioButton* OperationChoice(int id, const char* text, QButtonGroup* group, QWidget* parent) {
    auto* choice = SetControlId(new MultiLineRadioButton(text, parent), id);
    group->addButton(choice, id);
    return choice;
}

// A line of explanation with the button it explains at its right.
QGridLayout* ToolRow(QLabel* text, QPushButton* button) {
    text->setWordWrap(true);
    button->setMinimumWidth(150);
    auto* row = new QGridLayout;
    row->addWidget(text, 0, 0);
    row->addWidget(button, 0, 1, Qt::AlignVCenter);
    // Only the text column stretches, so the button keeps its width at the right edge.
    row->setColumnStretch(0, 1);
    row->setHorizontalSpacing(16);
    return row;
}

}  // namespace

MainOptionPage::MainOptionPage(QWidget* parent) : PropertyPage(parent) {
    SetHeaderTitle("Please choose the restore option");
    SetHeaderSubTitle("Select the option that best suits your needs to begin the recovery process.");
}

MainOptionPage::~MainOptionPage() {
    // Joining blocks until each worker's function has returned; std::thread's destructor would
    // call std::terminate on a thread still joinable.
    for (std::thread* worker : {&bootRepair_, &commandPrompt_}) {
        if (worker->joinable()) {
            worker->join();
        }
    }
}

void MainOptionPage::OnInitDialog() {
    operations_ = new QButtonGroup(this);
    auto* recovery = new QGroupBox("Recovery Options", this);
    auto* recoveryColumn = new QVBoxLayout(recovery);
    recoveryColumn->setSpacing(10);
    recoveryColumn->addWidget(OperationChoice(
        1011,
        "Recover Disk Directly from Server(Direct Streaming)\n\tPerform BMR by streaming the backup data directly "
        "from the QuarnSuite Backup Server/QuarnCloud. Please ensure there is a stable internet connection between "
        "the server and bare-metal host.",
        operations_, recovery));
    recoveryColumn->addWidget(
        OperationChoice(1007,
                        "Recover Disk/Partition using VHD\nRestore the entire hard disk or a "
                        "specific partition using the VHD file downloaded from QuarnSuite Server.",
                        operations_, recovery));

    auto* advanced = new QGroupBox("Advanced Options", this);
    auto* advancedColumn = new QVBoxLayout(advanced);
    advancedColumn->setSpacing(10);
    // This button is not in operations_, so clicking it leaves the chosen operation unchanged; it
    // reaches OnCommand through its own connection.
    auto* settings = SetControlId(new QPushButton("Configure Settings", advanced), 1089);
    advancedColumn->addLayout(ToolRow(new QLabel("Customize the network for bare-metal setup and/or add a mapped drive "
                                                 "for accessing downloaded VHD files using the 'configure settings' "
                                                 "option",
                                                 advanced),
                                      settings));
    advancedColumn->addWidget(OperationChoice(1012,
                                              "BCD Configuration\nSet Boot Configuration Data (BCD) for Vista, Win7, "
                                              "Win2008 OS and resolve booting issues after restoring to a different "
                                              "disk.\n",
                                              operations_, advanced));
    advancedColumn->addWidget(OperationChoice(1010,
                                              "Driver Injection\nInstall boot critical drivers to perform restore to "
                                              "a dissimiliar hardware.",
                                              operations_, advanced));
    auto* prompt = SetControlId(new QPushButton("Command Prompt", advanced), 1029);
    advancedColumn->addLayout(
        ToolRow(new QLabel("Click here to open Command Prompt for troubleshooting", advanced), prompt));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(recovery);
    column->addWidget(advanced);
    column->addStretch(1);

    // idClicked fires only on operator clicks, never on setChecked.
    connect(operations_, &QButtonGroup::idClicked, this, &MainOptionPage::OnCommand);
    connect(settings, &QPushButton::clicked, this, [this] { OnCommand(1089); });
    connect(prompt, &QPushButton::clicked, this, [this] { OnCommand(1029); });

    // The context is set directly because checking 1011 in code emits no idClicked; this keeps the
    // context and the checked button in step.
    TheRecoveryContext().Operation = OpDirectStreaming;
    operations_->button(1011)->setChecked(true);
    // This runs last, once every control of the page exists.
    ApplyBrandingTexts(this);
}

void MainOptionPage::OnSetActive() {
    SetWizardButtons(WizBack | WizNext);
    // Each time the page is shown, a new empty job replaces the context's job, so an operator
    // coming back here starts again from nothing.
    TheRecoveryContext().Job = std::make_shared<RecoveryJob>();
    WipeSecret(TheRecoveryContext().Password);
}

PageAnswer MainOptionPage::OnWizardNext() {
    RecoveryContext& context = TheRecoveryContext();
    // Set on every Next, so that a flow chosen after direct streaming does not skip the checks that streaming
    // leaves out.
    context.DirectStreamingChosen = context.Operation == OpDirectStreaming ? 1 : 0;
    switch (context.Operation) {
        // Stays with an error box; since OnInitDialog always sets an operation, this is reached
        // only if Operation is cleared elsewhere.
        case OpNone:
            MessageBox(static_cast<QWidget*>(this), L"Please select an option", MessageCaption(), MessageIcon::Error);
            return PageAnswer::Stay;
        case OpVhdRestore:
            return JumpTo(PageVhdRecovery);
        case OpP2vConversion:
            return JumpTo(PageP2v);
        case OpDriverInjection:
            return JumpTo(PageTargetDevice);
        case OpHardwareMigration:
            return JumpTo(PageDissimilarHardware);
        case OpBootRepair:
            // The page stays; FinishBootRepair later moves the sheet to the finish page itself.
            StartBootRepair();
            return PageAnswer::Stay;
        case OpDirectStreaming:
            return JumpTo(PageDirectStreaming);
        case kSilentOperation:
            return PageAnswer::Stay;
        default:
            // Any other value is left to the sheet's plain page order.
            return PageAnswer::PlainOrder;
    }
}

void MainOptionPage::OnCommand(int id) {
    // An operation id returns here without reaching the tool switch below.
    for (const auto& command : kOperationCommands) {
        if (command.Control == id) {
            TheRecoveryContext().Operation = command.Operation;
            return;
        }
    }
    switch (id) {
        case 1029:
            StartCommandPrompt();
            break;
        case 1089: {
            // The dialog is modal and lives on the stack; exec returns only when it is closed, and
            // the dialog is destroyed at the end of this case.
            MapDrivePage settings(window());
            settings.exec();
            break;
        }
        case 1090:
            StartTool("../tools/npp/notepad++.exe");
            break;
        case 1092:
            // Shows the tool buttons 1089, 1090, 1093 and 1094; a number with no control on this
            // page is skipped.
            for (int tool : {1089, 1090, 1093, 1094}) {
                if (QWidget* control = FindControl(this, tool)) {
                    control->show();
                }
            }
            break;
        case 1093:
            ChangeScreenResolution();
            break;
        case 1094:
            StartTool("../tools/CE/CubicExplorer.exe");
            break;
        default:
            break;
    }
}

// The batch runs on a worker while the wizard buttons are off; the page's tools stay usable meanwhile. The worker
// hands its outcome back to the UI thread, which tells the operator and shows the finish page.
void MainOptionPage::StartBootRepair() {
    // An empty path ends the repair attempt here, with the wizard buttons unchanged.
    const std::string batch = FindBootRepairBatch(static_cast<QWidget*>(this));
    if (batch.empty()) {
        return;
    }
    // With every wizard button off, Next cannot start a second repair while bootRepair_ is
    // joinable. Assigning to a joinable std::thread would call std::terminate.
    SetWizardButtons(0);
    // The batch path is captured by value because the local string goes out of scope when this
    // function returns.
    bootRepair_ = std::thread([this, batch] {
        const BootRepairOutcome outcome = RunBootRepair(batch);
        QMetaObject::invokeMethod(
            this, [this, outcome] { FinishBootRepair(outcome); }, Qt::QueuedConnection);
    });
}

void MainOptionPage::FinishBootRepair(const BootRepairOutcome& outcome) {
    // Posting this call is the worker's last step, so the join returns almost at once and leaves
    // bootRepair_ free for a later run.
    bootRepair_.join();
    if (!outcome.Succeeded) {
        MessageBox(static_cast<QWidget*>(this), BootRepairFailureText(outcome), MessageCaption(), MessageIcon::Error);
    }
    // The finish page follows both success and failure; only a failure adds a message.
    GetSheet()->SetActivePage(PageFinish);
}

// The terminal is watched for its first second on a worker, so that the wizard stays usable; a terminal that
// fails is reported by a queued call on the UI thread.
void MainOptionPage::StartCommandPrompt() {
    // The previous worker must be joined before a new thread is assigned to commandPrompt_,
    // because assigning to a joinable thread calls std::terminate.
    if (commandPrompt_.joinable()) {
        commandPrompt_.join();  // the previous terminal's check, at most a second
    }
    commandPrompt_ = std::thread([this] {
        // An empty string from OpenCommandPrompt means the terminal started; any text is the
        // reason it did not.
        if (const std::string failure = OpenCommandPrompt(); !failure.empty()) {
            QMetaObject::invokeMethod(
                this,
                [this, failure] {
                    MessageBox(static_cast<QWidget*>(this),
                               L"Unable to open the command prompt: " + Utf8ToWide(failure) + L".", MessageCaption(),
                               MessageIcon::Error);
                },
                Qt::QueuedConnection);
        }
    });
}

// The optional tools of the recovery media, beside the program's folder; started when present.
void MainOptionPage::StartTool(const char* relativePath) const {
    LOG_SCOPE("MainOptionPage::StartTool");
    // The relative path is resolved against the current directory, not the executable's location.
    if (!std::filesystem::exists(relativePath)) {
        LogWarn("Tool not present: ", relativePath);
        return;
    }
    // A non-zero result is an errno value, which strerror turns into words for the log.
    if (const int error = ProcessRunner({relativePath}).NewSession().StartDetached(); error != 0) {
        LogError("Unable to start ", relativePath, ": ", std::strerror(error));
    }
}

// The environment's initialisation command also changes the screen resolution when given the unattend file.
void MainOptionPage::ChangeScreenResolution() const {
    // With no init command configured, nothing runs and nothing is reported.
    const std::string initCommand = resurgo::settings::EnvironmentInitCommand();
    if (!initCommand.empty()) {
        // The unattend argument is appended in single quotes to one command line for the
        // interpreter. Input is null and the process gets its own session.
        ProcessRunner(CommandInterpreterArgv(initCommand + " '/unattend=X:\\Windows\\System32\\changeres.xml'"))
            .NullInput()
            .NewSession()
            .StartDetached();
    }
}
