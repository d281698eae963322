/*
 * Drives the direct-streaming page. Connect hands the server address and authorization code to a
 * worker that opens the session's channel, authenticates and reads the restore points. Picking a
 * point fetches that point's disk list on a worker too, and the list is parsed into a tree of
 * disks with their partitions. Each request runs through request_, with the page's controls and
 * wizard buttons off until its completion callback has shown its message. Choosing a tree item
 * writes the disk or partition into the recovery context's shared session and job, and Next leads
 * on only for a whole disk.
 */
#include "wizard/RemoteDiskRecoveryPage.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/Branding.h"
#include "app/RecoveryContext.h"
#include "app/SecretText.h"
#include "app/Settings.h"
#include "logging/LoggingFacade.h"
#include "platform/ui/BrandingTexts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/PropertySheet.h"
#include "streaming/RemoteDiskRecovery.h"
#include "streaming/RestoreLog.h"
#include "streaming/SessionMessages.h"
#include "wizard/DirectStreamingSession.h"
#include "wizard/DiskTree.h"
#include "wizard/PageIndex.h"

namespace {

// Defaults used when the platform settings give no port: one for a backup server, the other for a
// cloud agent.
constexpr const char* kServerPort = "32004";
constexpr const char* kCloudPort = "34010";

// Shown both for a refusal with any error code other than not-Windows and for a code with a
// character that does not fit one byte.
constexpr const wchar_t* kInvalidCodeText = L"The entered Authorization Code is invalid. Please enter a valid code.";

// How far a Connect got on the server.
enum class ConnectStep { NotConnected, NoAnswer, Refused, NoRestorePoints, Listed };

// The session the page drives; the console makes it at start-up.
RemoteDiskRecovery& Session() {
    // A missing session is created through CreateDirectStreamingSession before the context's
    // pointer is dereferenced.
    if (!TheRecoveryContext().Session) {
        CreateDirectStreamingSession();
    }
    return *TheRecoveryContext().Session;
}

RecoveryJob& Job() {
    std::shared_ptr<RecoveryJob>& job = TheRecoveryContext().Job;
    // A page reached before any job exists gets an empty one stored in the context, so later pages
    // see what this page writes into it.
    if (!job) {
        job = std::make_shared<RecoveryJob>();
    }
    return *job;
}

std::wstring ConnectionFailedText() {
    return TheRecoveryContext().IsCloud
               ? L"Unable to connect to the Agent. Please ensure that the Agent is accessible from this machine."
               : L"Unable to connect to the backup server. Please ensure that the backup server is accessible from "
                 L"this machine.";
}

// Only the not-Windows error code gets its own text; any other refusal, including an empty code,
// reads as an invalid authorization code.
std::wstring RefusalText(const std::string& errorCode) {
    if (errorCode != kNotWindowsErrorCode) {
        return kInvalidCodeText;
    }
    return TheRecoveryContext().IsCloud
               ? L"The entered Agent IP is not a Windows system. Please provide a valid Windows IP address."
               : L"The entered Server IP is not a Windows system. Please provide a valid Windows IP address.";
}

// The port of the backup server (or, in the cloud, the agent), unless the platform settings name another.
std::string ServerPort() {
    // A non-empty override wins over both defaults.
    const std::string configured = resurgo::settings::StreamPortOverride();
    if (!configured.empty()) {
        return configured;
    }
    return TheRecoveryContext().IsCloud ? kCloudPort : kServerPort;
}

// The code as the server compares it: one byte per character. False when a character has no such byte.
bool CodeBytes(const QString& text, std::string& code) {
    // Each UTF-16 unit above 0xFF is refused, so any character outside Latin-1, including each
    // half of a surrogate pair, fails the whole code. "é" becomes the single byte 0xE9, while "€"
    // gives false after the partial bytes are wiped.
    code.clear();
    code.reserve(static_cast<std::size_t>(text.size()));  // no copy left behind by a growing buffer
    for (const QChar character : text) {
        if (character.unicode() > 0xFF) {
            WipeSecret(code);
            return false;
        }
        code.push_back(static_cast<char>(character.unicode()));
    }
    return true;
}

// Connects, authenticates with `code` and reads the restore points into the session. A refused session and an
// empty list close the channel again.
ConnectStep ConnectAndList(RemoteDiskRecovery& session, const std::string& host, const std::string& port,
                           const std::string& code, std::string& errorCode) {
    LOG_SCOPE("RemoteDiskRecoveryPage::OnClickInitiateRestoreButton");
    // Cleared first, so every failing path leaves no restore points from an earlier connection.
    session.RestorePoints.clear();
    if (!session.OpenChannel(host, port)) {
        session.CloseChannel();  // nothing stays open after a failed connection
        return ConnectStep::NotConnected;
    }
    LogInfo("Server Connected Successfully");
    // Cleared so that the error code passed back belongs to this authentication and not to an
    // earlier one.
    session.LastErrorCode.clear();
    if (!session.AuthenticateSession(code)) {
        // A server that did not answer, or answered what cannot be read, has not refused the code.
        const ConnectStep step = session.FailureText.empty() ? ConnectStep::Refused : ConnectStep::NoAnswer;
        errorCode = session.LastErrorCode;
        session.CloseChannel();
        return step;
    }
    LogInfo("Server Authenticated Successfully");
    // An empty answer, XML that does not parse, or a parsed list with no points all count as no
    // restore points; the host name comes from the same parse.
    const std::string points = session.FetchRestorePoints();
    if (points.empty() || !ParseTimeStampListXml(points, session.RestorePoints, session.HostName) ||
        session.RestorePoints.empty()) {
        session.RestorePoints.clear();
        session.CloseChannel();
        return ConnectStep::NoRestorePoints;
    }
    return ConnectStep::Listed;
}

}  // namespace

// What the worker reports to the completion callback; both hold it through a shared pointer, so it
// lives until the callback has run.
struct RemoteDiskRecoveryPage::ConnectOutcome {
    ConnectStep Step = ConnectStep::NotConnected;
    std::string ErrorCode;  // of a refusal
};

RemoteDiskRecoveryPage::RemoteDiskRecoveryPage(QWidget* parent) : PropertyPage(parent), request_(this) {
    SetHeaderTitle("Recover Disk Directly from Server (Direct Streaming)");
    SetHeaderSubTitle(QString::fromStdWString(
        L"Please enter the " + ProductName() +
        L" Backup Server's IP Address/DNS Name, authorization code, and click Connect to list available restore "
        L"points and backup disks. Refer to User Guide for more details."));
}

void RemoteDiskRecoveryPage::OnInitDialog() {
    SetWizardButtons(WizBack);

    server_ = SetControlId(new QLineEdit(this), 1022);
    code_ = SetControlId(new QLineEdit(this), 1058);
    code_->setEchoMode(QLineEdit::Password);
    for (QLineEdit* field : {server_, code_}) {
        field->setFixedWidth(220);
    }
    connect_ = SetControlId(new QPushButton("Connect QuarnSuite Server", this), 1121);
    connect_->setMinimumWidth(200);
    restorePoints_ = SetControlId(new QComboBox(this), 1021);
    restorePoints_->setMinimumWidth(360);
    restorePoints_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    disks_ = MakeDiskTree(this);

    auto* fields = new QFormLayout;
    fields->setContentsMargins(16, 0, 0, 0);
    fields->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fields->addRow(SetControlId(new QLabel("Server IP/DNS Name", this), 1123), server_);
    fields->addRow(new QLabel("Authorization Code", this), code_);
    auto* connectRow = new QHBoxLayout;
    connectRow->addWidget(connect_);
    connectRow->addStretch(1);
    auto* pointRow = new QHBoxLayout;
    pointRow->setContentsMargins(16, 0, 0, 0);
    pointRow->addWidget(restorePoints_);
    pointRow->addStretch(1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(SetControlId(new QLabel("1. Enter the QuarnSuite Server details", this), 1122));
    column->addLayout(fields);
    column->addLayout(connectRow);
    column->addSpacing(4);
    column->addWidget(new QLabel("2.Select Restore Point", this));
    column->addLayout(pointRow);
    column->addSpacing(4);
    column->addWidget(new QLabel("3.Select a Disk", this));
    column->addWidget(disks_, 1);

    connect(connect_, &QPushButton::clicked, this, &RemoteDiskRecoveryPage::OnClickInitiateRestoreButton);
    // Only the operator's pick fetches a disk list; the first point, selected when the list arrives, does not.
    connect(restorePoints_, &QComboBox::activated, this, &RemoteDiskRecoveryPage::OnRestorePointPicked);
    // A tree selection writes the choice into the session and job and decides whether Next is
    // offered.
    connect(disks_, &QTreeWidget::itemSelectionChanged, this, &RemoteDiskRecoveryPage::OnTvnSelchangedRestorelist);
    ApplyBrandingTexts(this);
}

void RemoteDiskRecoveryPage::OnSetActive() {
    SetWizardButtons(WizBack);
    disks_->clear();
    treeRecords_.clear();
    // Without an open channel, the earlier points and disk list are cleared. With one, the tree is
    // rebuilt from the kept disk-list text, but the selection is lost, so Next waits for a disk to
    // be chosen again.
    if (Session().Channel() == nullptr) {
        restorePoints_->clear();
        diskListXml_.clear();
        ClearDiskChoice();
        connect_->setFocus();
        return;
    }
    RebuildDiskTree();
}

PageAnswer RemoteDiskRecoveryPage::OnWizardNext() {
    RecoveryJob& job = Job();
    // The source is the session, not an image file, so a path from an earlier VHD choice is
    // dropped before the target page.
    job.SourcePath.clear();
    // WholeDisk is set true only by choosing a disk item; a partition item sets it false and is
    // refused here.
    if (job.WholeDisk) {
        return JumpTo(PageTargetDevice);
    }
    Tell(L"Partition selection is not available,Please select a disk to proceed");
    return PageAnswer::Stay;
}

PageAnswer RemoteDiskRecoveryPage::OnWizardBack() {
    return JumpTo(PageMainOptions);
}

void RemoteDiskRecoveryPage::OnClickInitiateRestoreButton() {
    std::error_code ec;
    // The restore log is set up in the current directory; if that directory cannot be read, the
    // path passed is empty.
    ConfigureRestoreLog(std::filesystem::current_path(ec).string());
    // The scope takes this thread's logger as the restore log's configuration has just bound it.
    LOG_SCOPE("RemoteDiskRecoveryPage::OnClickInitiateRestoreButton");

    const QString serverText = server_->text();
    if (serverText.isEmpty()) {
        Tell(TheRecoveryContext().IsCloud ? L"Please enter the Agent IP/DNS Name"
                                          : L"Please enter the Server IP/DNS Name",
             MessageIcon::Error);
        return;
    }
    if (code_->text().isEmpty()) {
        Tell(L"Please enter the Authorization Code", MessageIcon::Error);
        return;
    }
    // The code is taken out of its field: it is sent once and then wiped. It is shared with the worker rather
    // than moved to it, so that no moved-from copy of its bytes stays behind.
    auto code = std::make_shared<std::string>();
    const bool codeFits = CodeBytes(code_->text(), *code);
    // The field is emptied whether or not the code fits, so its text does not stay in the widget
    // either way.
    code_->clear();
    if (!codeFits) {
        Tell(kInvalidCodeText);
        return;
    }
    const std::string host = serverText.toStdString();
    const std::string port = ServerPort();
    LogInfo("Server port number: ", port);

    // Earlier points and any disk choice are dropped before the request. ClearDiskChoice has also
    // called Session(), so the session captured below is not empty.
    restorePoints_->clear();
    ClearDiskChoice();
    auto outcome = std::make_shared<ConnectOutcome>();
    RunRequest(
        [session = TheRecoveryContext().Session, host, port, code, outcome] {
            outcome->Step = ConnectAndList(*session, host, port, *code, outcome->ErrorCode);
            WipeSecret(*code);
        },
        [this, outcome] { FinishConnect(*outcome); });
}

void RemoteDiskRecoveryPage::FinishConnect(const ConnectOutcome& outcome) {
    // NoAnswer is reported like a failed connection, because the server did not refuse the code.
    // Only Listed goes on to fill the combo box.
    switch (outcome.Step) {
        case ConnectStep::NotConnected:
        case ConnectStep::NoAnswer:
            Tell(ConnectionFailedText(), MessageIcon::Error);
            return;
        case ConnectStep::Refused:
            Tell(RefusalText(outcome.ErrorCode));
            return;
        case ConnectStep::NoRestorePoints:
            Tell(L"Error while fetching the restore points (timestamps) from backup server");
            return;
        case ConnectStep::Listed:
            break;
    }
    Tell(L"Connection successful. Please select a restore point (timestamp) to proceed.");
    for (const RestorePoint& point : Session().RestorePoints) {
        restorePoints_->addItem(QString::fromStdString(point.TimeStampStr));
    }
    if (restorePoints_->count() > 0) {
        restorePoints_->setCurrentIndex(0);
    }
}

void RemoteDiskRecoveryPage::OnRestorePointPicked(int index) {
    RemoteDiskRecovery& session = Session();
    // An index outside the session's points is ignored, e.g. -1 from an emptied box.
    if (index < 0 || static_cast<std::size_t>(index) >= session.RestorePoints.size()) {
        return;
    }
    // The previous tree and disk choice are dropped before the new list arrives, so Next is
    // withdrawn meanwhile.
    ClearDiskChoice();
    // Set on this side before the worker starts, so it is in place for the whole fetch.
    session.SelectedRestorePoint = session.RestorePoints[static_cast<std::size_t>(index)];
    auto xml = std::make_shared<std::string>();
    RunRequest([session = TheRecoveryContext().Session, xml] { *xml = session->FetchDiskList(); },
               [this, xml] { FinishDiskList(*xml); });
}

void RemoteDiskRecoveryPage::FinishDiskList(const std::string& xml) {
    // An empty answer leaves the tree empty, since ClearDiskChoice emptied it when the point was
    // picked.
    if (xml.empty()) {
        Tell(L"Unable to fetch the disk list for restore ");
        return;
    }
    Tell(L"Please select the disk to restore from the dropdown menu");
    // Kept so that OnSetActive can rebuild the tree on a later visit while the channel stays open.
    diskListXml_ = xml;
    RebuildDiskTree();
}

void RemoteDiskRecoveryPage::OnTvnSelchangedRestorelist() {
    LOG_SCOPE("RemoteDiskRecoveryPage::OnTvnSelchangedRestorelist");
    const QList<QTreeWidgetItem*> selected = disks_->selectedItems();
    if (selected.isEmpty()) {
        return;  // the tree was emptied
    }
    const QTreeWidgetItem& item = *selected.front();
    // A disk item's data is its disk number, a partition item's its position in the tree records.
    const int data = item.data(0, kDiskTreeDataRole).toInt();
    RemoteDiskRecovery& session = Session();
    RecoveryJob& job = Job();
    bool chosen = true;
    // Only partition items are leaves, because RebuildDiskTree gives every disk item at least one
    // child.
    if (item.childCount() == 0) {
        const PartitionListing& record = treeRecords_[static_cast<std::size_t>(data)];
        job.WholeDisk = false;
        // A partition sets the disk key and range but leaves SelectedDisk as it was; Next refuses
        // a partition anyway.
        session.DiskInformation.DiskKey = record.AssociatedDisk;
        job.PartitionOffset = record.StartingOffset;
        job.PartitionLength = record.VolumeLength;
    } else {
        job.WholeDisk = true;
        const auto disk = std::find_if(listing_.Disks.begin(), listing_.Disks.end(),
                                       [data](const DiskListing& entry) { return entry.DiskIndex == data; });
        // Disk items come from partition records, so a disk number with no entry in the disk list
        // is possible. SelectedDisk is then reset and Next withheld.
        chosen = disk != listing_.Disks.end();
        if (chosen) {
            session.DiskInformation.DiskKey = data;
            LogInfo("Selected Disk Number :", data);
            // Capacity takes the used space. SelectedDisk keeps both the volume length, which the
            // target page passes to its restore-target check as the remote size, and the used
            // space.
            session.DiskInformation.Capacity = static_cast<double>(disk->UsedStorageSpace);
            session.SelectedDisk = SelectedRemoteDisk{item.text(0).toStdWString(), disk->DiskIndex,
                                                      static_cast<std::int64_t>(disk->VolumeLength),
                                                      static_cast<std::int64_t>(disk->UsedStorageSpace)};
        } else {
            session.SelectedDisk = SelectedRemoteDisk();
        }
    }
    // Every selection marks a disk restore, not a volume restore, on the session.
    session.IsVolumeRestore = false;
    // A disk the listing does not describe cannot be restored: Next is offered only for one it does.
    SetWizardButtons(chosen ? WizBack | WizNext : WizBack);
}

void RemoteDiskRecoveryPage::RunRequest(std::function<void()> work, std::function<void()> done) {
    // Controls and all wizard buttons are off while the worker runs, so neither a second request
    // nor a page change can start.
    EnableControls(false);
    SetWizardButtons(0);
    // The answer is told before the controls come back, so no second request starts behind its message box.
    request_.Start(std::move(work), [this, done = std::move(done)] {
        done();
        EnableControls(true);
        // Afterwards only Back is offered; choosing a disk in the tree offers Next again.
        SetWizardButtons(WizBack);
    });
}

void RemoteDiskRecoveryPage::EnableControls(bool enabled) {
    // The fields, the point list and the tree are all included, so none of them can change the
    // session mid-request.
    for (QWidget* control : std::initializer_list<QWidget*>{server_, code_, connect_, restorePoints_, disks_}) {
        control->setEnabled(enabled);
    }
}

void RemoteDiskRecoveryPage::ClearDiskChoice() {
    // Clears the tree, its records and the kept list text, and resets the session's disk and disk
    // information, so no stale choice survives a new point or connection.
    disks_->clear();
    treeRecords_.clear();
    diskListXml_.clear();
    RemoteDiskRecovery& session = Session();
    session.SelectedDisk = SelectedRemoteDisk();
    session.DiskInformation = RemoteDiskInfo();
    SetWizardButtons(WizBack);
}

void RemoteDiskRecoveryPage::RebuildDiskTree() {
    struct DiskGroup {
        std::wstring Name;
        std::int32_t DiskNumber = 0;
        std::vector<PartitionListing> Records;
    };
    disks_->clear();
    treeRecords_.clear();
    // The listing is reset before reading, so a text that cannot be read leaves no disks from the
    // previous one for OnTvnSelchangedRestorelist to find.
    listing_ = CBackupSetInfo();
    listing_.ReadListingXml(ListingXmlText{diskListXml_});  // a list that cannot be read leaves the tree empty

    // A disk whose records are not consecutive yields one group per run.
    std::vector<DiskGroup> groups;
    // Example: records on disks 0, 0, 1, 0 give three groups: Disk0 with two records, Disk1, then
    // Disk0 again with one.
    for (const PartitionListing& record : listing_.Partitions) {
        if (groups.empty() || groups.back().DiskNumber != record.AssociatedDisk) {
            groups.push_back({L"Disk" + std::to_wstring(record.AssociatedDisk), record.AssociatedDisk, {}});
        }
        groups.back().Records.push_back(record);
    }
    for (const DiskGroup& group : groups) {
        // A disk's shown capacity is the sum of its partitions' volume lengths: 100 and 200 give
        // 300.
        std::uint64_t capacity = 0;
        for (const PartitionListing& record : group.Records) {
            capacity += record.VolumeLength;
        }
        QTreeWidgetItem* diskItem = MakeDiskTreeItem(group.Name, capacity, group.DiskNumber, QStyle::SP_DriveHDIcon);
        disks_->addTopLevelItem(diskItem);
        for (const PartitionListing& record : group.Records) {
            // Each partition item's data is its index in treeRecords_, which is appended in the
            // same order, so item and record stay paired.
            diskItem->addChild(MakeDiskTreeItem(record.PartitionName, record.VolumeLength,
                                                static_cast<int>(treeRecords_.size()), QStyle::SP_DirIcon));
            treeRecords_.push_back(record);
        }
        diskItem->setExpanded(true);
    }
}

// Every message on this page uses the branded caption; the icon is the caller's.
void RemoteDiskRecoveryPage::Tell(const std::wstring& text, MessageIcon icon) {
    MessageBox(static_cast<QWidget*>(this), text, MessageCaption(), icon);
}
