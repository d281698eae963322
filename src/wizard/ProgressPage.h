// The progress page (index 9): runs the operation chosen in the recovery context on the runner's thread and
// shows its progress: the status text, the bar with its percentage, and the throughput with the time left. Only
// Cancel is available while it runs. When the operation ends, the page records the outcome in the context, wipes
// the image password, tells the operator any message, and only then shows the finish page, which reads the
// outcome when it appears.
#pragma once

#include <chrono>
#include <memory>

#include <QTimer>

#include "platform/ui/PropertyPage.h"
#include "wizard/OperationRunner.h"

class QLabel;
class QProgressBar;
struct RecoveryJob;

class ProgressPage : public PropertyPage {
    Q_OBJECT

public:
    explicit ProgressPage(QWidget* parent = nullptr);
    // Stops a running operation and waits for it.
    ~ProgressPage() override;

    void OnInitDialog() override;
    // Offers a disabled Finish only, resets the bar and starts the chosen operation, unless one is running.
    void OnSetActive() override;
    // The wizard closes: a running operation is stopped first.
    bool OnWizardFinish() override;

    // The wizard is closing while an operation may run: asks it to stop, waits until what it wrote is flushed,
    // and records it as failed. Nothing is shown.
    void StopOperation();
    // An operation has been started and not yet wound up.
    bool OperationActive() const { return runner_.IsActive(); }

    // How often the job's progress is shown.
    static constexpr std::chrono::milliseconds kPollInterval{2000};

private:
    void StartOperation();
    void PollProgress();
    void ShowProgress(int percent);
    void WindUp(const OperationOutcome& outcome);
    // Forgets the ended run and records its outcome in the context; the image password goes with it.
    void EndRun(bool succeeded);

    QProgressBar* bar_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* rate_ = nullptr;
    QTimer poll_;
    std::chrono::steady_clock::time_point started_;
    std::shared_ptr<RecoveryJob> job_;  // the running operation's job
    OperationRunner runner_;
};
