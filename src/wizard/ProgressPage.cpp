/*
 * Runs the operation chosen in the recovery context on the runner's thread and reflects its job on
 * the page. StartOperation builds an OperationRequest from the context. For the three copying
 * operations it also keeps the job and starts the poll timer, so PollProgress can read the job's
 * state and counters for the status text, bar and rate. The runner hands the outcome to WindUp
 * when the operation ends, while StopOperation ends it from the wizard's side. Both go through
 * EndRun, which stops the timer, drops the job, records success and wipes the context's password.
 */
#include "wizard/ProgressPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <utility>

#include "app/Branding.h"
#include "app/RecoveryContext.h"
#include "app/SecretText.h"
#include "platform/MessageBoxService.h"
#include "platform/ui/Controls.h"
#include "platform/ui/PropertySheet.h"
#include "streaming/RemoteDiskRecovery.h"
#include "wizard/PageIndex.h"
#include "wizard/ProgressFigures.h"
#include "wizard/RecoveryOperations.h"

namespace {

// The status text an operation starts with; empty for operations this page does not run.
QString StartText(std::int32_t operation) {
    switch (operation) {
        case OpVhdRestore:
        case OpDirectStreaming:
            return "Recovery is in progress.Please wait...";
        case OpP2vConversion:
            return "P2V conversion is in progress.Please wait...";
        case OpDriverInjection:
            return "Installing Drivers.Please wait...";
        case OpHardwareMigration:
            return "Updating necessary changes for migration";
        default:
            return {};
    }
}

// The status text while the job is in `state`; empty for states that leave the text as it is.
QString StateText(std::int32_t state, std::int32_t operation) {
    switch (state) {
        case JobInitialising:
            return "Initializing the progress.Please wait.";
        case JobBackupRunning:
            return "Backup is in progress.Please wait.";
        case JobRestoreRunning:
            // 2 is a restore kind no page chooses.
            return operation == OpVhdRestore || operation == 2 ? "Recovery is in progress.Please wait."
                                                               : "Restore for P2V is in progress.Please wait.";
        case JobSnapshotRunning:
            return "snapshotting is in progress.Please wait.";
        case JobConversionRunning:
            return "P2V conversion is in progress.Please wait.";
        default:
            return {};
    }
}

// These are the states in which the job's byte counters are reported. In the other states the bar
// and rate text are left unchanged.
bool ShowsCounts(std::int32_t state) {
    return state == JobBackupRunning || state == JobRestoreRunning || state == JobConversionRunning;
}

}  // namespace

ProgressPage::ProgressPage(QWidget* parent) : PropertyPage(parent) {
    SetHeaderTitle("Current operation is in progress.");
    // Only StartOperation starts the timer and only EndRun stops it. Connecting it once here lets
    // each run reuse it.
    poll_.setInterval(kPollInterval);
    connect(&poll_, &QTimer::timeout, this, &ProgressPage::PollProgress);
}

ProgressPage::~ProgressPage() {
    // This keeps the runner's thread from outliving the page. It does nothing when idle.
    StopOperation();
}

void ProgressPage::OnInitDialog() {
    status_ = SetControlId(new QLabel(this), 1030);
    status_->setWordWrap(true);
    bar_ = SetControlId(new QProgressBar(this), 1020);
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    percent_ = SetControlId(new QLabel("0", this), 1031);
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Wide enough for "100" plus a small margin, so the row does not shift as the figure grows.
    percent_->setMinimumWidth(percent_->fontMetrics().horizontalAdvance("100") + 4);
    rate_ = new QLabel(this);
    rate_->setObjectName("TransferRate");

    auto* barRow = new QHBoxLayout;
    barRow->setSpacing(6);
    barRow->addWidget(bar_, 1);
    barRow->addWidget(percent_);
    barRow->addWidget(new QLabel("%", this));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 24, 0, 0);
    column->setSpacing(12);
    column->addWidget(status_);
    column->addLayout(barRow);
    column->addWidget(rate_);
    column->addStretch(1);
}

void ProgressPage::OnSetActive() {
    SetWizardButtons(WizDisabledFinish);
    // The reset happens before the check, so returning to a page whose run is active shows 0 until
    // the next poll.
    ShowProgress(0);
    // Coming back to the page while an operation runs must not start a second one.
    if (runner_.IsActive()) {
        return;
    }
    StartOperation();
}

bool ProgressPage::OnWizardFinish() {
    StopOperation();
    return true;
}

void ProgressPage::StartOperation() {
    RecoveryContext& context = TheRecoveryContext();
    const QString text = StartText(context.Operation);
    // An operation code with no start text runs nothing: no runner starts, so no WindUp follows.
    if (text.isEmpty()) {
        return;
    }
    status_->setText(text);
    OperationRequest request;
    request.Operation = context.Operation;
    // A fresh job is supplied when the context has none, so the runner's request always carries a
    // job.
    request.Job = context.Job ? context.Job : std::make_shared<RecoveryJob>();
    request.Password = context.Password;
    request.TargetWindowsVolume = context.TargetWindowsVolume;
    request.TargetCpuBrand = context.TargetCpuBrand;
    request.Owner = static_cast<QWidget*>(this);
    if (context.Session) {
        request.DriverFolder = context.Session->DriverFolder;
    }
    // Only the direct-streaming run receives the session itself; the others take just its driver
    // folder.
    if (context.Operation == OpDirectStreaming) {
        request.Session = context.Session;
    }
    rate_->clear();
    if (context.Operation == OpVhdRestore || context.Operation == OpP2vConversion ||
        context.Operation == OpDirectStreaming) {
        // Driver injection and hardware migration report no counts, so they get no timer and job_
        // stays empty. PollProgress then returns at once.
        job_ = request.Job;
        // The paths are appended, so each run of the same job adds one entry to each list.
        job_->SourcePathList.push_back(job_->SourcePath);
        job_->TargetPathList.push_back(job_->TargetPath);
        started_ = std::chrono::steady_clock::now();
        poll_.start();
        // An immediate poll shows the first status text without waiting for the timer's first
        // tick.
        PollProgress();
    }
    runner_.Start(
        this,
        [request = std::move(request)](const std::atomic<bool>& cancelRequested) mutable {
            return RunRecoveryOperation(request, cancelRequested);
        },
        [this](const OperationOutcome& outcome) { WindUp(outcome); });
}

void ProgressPage::PollProgress() {
    if (!job_) {
        return;
    }
    // The state is read once, so the status text and the choice to show counts agree.
    const std::int32_t state = job_->State;
    if (const QString text = StateText(state, TheRecoveryContext().Operation); !text.isEmpty()) {
        status_->setText(text);
    }
    // The direct-streaming restore leaves the job in its first state and only counts the bytes it wrote.
    if (ShowsCounts(state) || TheRecoveryContext().Operation == OpDirectStreaming) {
        const std::uint64_t total = job_->TotalUnits;
        const std::uint64_t done = job_->DoneUnits;
        // For example, 512 MiB done of 2048 MiB shows 25, and a total still at 0 shows 0.
        ShowProgress(PercentDone(done, total));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
        // The rate is the average since StartOperation, not over the last tick. The text stays
        // empty until bytes are written.
        rate_->setText(QString::fromStdString(TransferRateText(done, total, elapsed.count())));
    }
}

void ProgressPage::ShowProgress(int percent) {
    bar_->setValue(percent);
    percent_->setText(QString::number(percent));
}

void ProgressPage::StopOperation() {
    // Once wound up or never started, there is nothing to stop, and the outcome already recorded
    // is left alone.
    if (!runner_.IsActive()) {
        return;
    }
    runner_.StopAndWait();
    // A stopped run is recorded as failed however far it got.
    EndRun(false);
}

void ProgressPage::EndRun(bool succeeded) {
    poll_.stop();
    // Without a job, later timer ticks return at once.
    job_.reset();
    RecoveryContext& context = TheRecoveryContext();
    context.OperationSucceeded = succeeded;
    // The context no longer holds the password after any run, successful or not.
    WipeSecret(context.Password);
}

// The one call from the runner when the operation has ended: the outcome is recorded before anything is shown,
// so that the finish page reads the final outcome the first time it appears.
void ProgressPage::WindUp(const OperationOutcome& outcome) {
    EndRun(outcome.Succeeded);
    // Success fills the bar; failure sets it back to 0.
    ShowProgress(outcome.Succeeded ? 100 : 0);
    rate_->clear();
    if (!outcome.Message.empty()) {
        MessageBox(static_cast<QWidget*>(this), outcome.Message, MessageCaption(), outcome.Icon);
    }
    // The sheet moves on by itself; no button press is needed to reach the finish page.
    GetSheet()->SetActivePage(PageFinish);
}
