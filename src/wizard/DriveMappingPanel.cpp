/*
 * Builds the Map Drive group and runs its connect and disconnect actions. The Add and Disconnect
 * slots read and check the fields on the UI thread, then hand a self-contained closure to
 * RunDriveOperation, which turns the three action buttons off and starts the closure on request_.
 * When the worker finishes, the completion turns the buttons back on, shows the error or success
 * text, and refreshes the mapped list and the drive letter. useOtherCredentials_ mirrors the
 * checkbox and decides whether a user name and password are sent.
 */
#include "wizard/DriveMappingPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Branding.h"
#include "app/DriveLetters.h"
#include "app/SecretText.h"
#include "platform/MessageBoxService.h"
#include "platform/ui/Controls.h"
#include "sysprep/DriveMapping.h"
#include "wizard/ServerRequest.h"

namespace {

// Control ids; the panel finds its widgets again through FindControl with these ids rather than
// keeping them as members.
constexpr int kLocalDrive = 1070;
constexpr int kRemoteLocation = 1022;
constexpr int kUseOtherCredentials = 1057;
constexpr int kUserName = 1041;
constexpr int kPassword = 1058;
constexpr int kAdd = 1059;
constexpr int kMappedDrives = 1106;
constexpr int kDisconnect = 1061;
constexpr int kRefresh = 1076;

}  // namespace

DriveMappingPanel::DriveMappingPanel(QWidget* parent)
    : QGroupBox("Map Drive", parent), request_(std::make_unique<ServerRequest>(this)) {
    auto* localDrive = SetControlId(new QLineEdit(this), kLocalDrive);
    localDrive->setReadOnly(true);
    localDrive->setMaximumWidth(60);
    auto* remote = SetControlId(new QLineEdit(this), kRemoteLocation);
    remote->setPlaceholderText("\\\\server\\share");
    auto* useOther = SetControlId(new QCheckBox("Use different authentication", this), kUseOtherCredentials);
    auto* password = SetControlId(new QLineEdit(this), kPassword);
    password->setEchoMode(QLineEdit::Password);

    auto* fields = new QFormLayout;
    fields->addRow("Local Drive", localDrive);
    fields->addRow("Remote Location", remote);

    auto* userDetails = new QGroupBox("User Details", this);
    auto* userFields = new QFormLayout(userDetails);
    userFields->addRow("UserName", SetControlId(new QLineEdit(userDetails), kUserName));
    // The password field was created on the panel and is moved into the User Details box, so it
    // sits there beside the user name.
    password->setParent(userDetails);
    userFields->addRow("Password", password);

    auto* add = SetControlId(new QPushButton("Add", this), kAdd);
    auto* addRow = new QHBoxLayout;
    addRow->addStretch(1);
    addRow->addWidget(add);

    auto* mapped = SetControlId(new QComboBox(this), kMappedDrives);
    mapped->setMinimumWidth(80);
    auto* disconnect = SetControlId(new QPushButton("Disconnect", this), kDisconnect);
    auto* refresh = SetControlId(new QPushButton("Refresh", this), kRefresh);
    auto* mappedRow = new QHBoxLayout;
    mappedRow->addWidget(mapped, 1);
    mappedRow->addWidget(disconnect);
    mappedRow->addWidget(refresh);

    auto* column = new QVBoxLayout(this);
    column->addLayout(fields);
    column->addWidget(useOther);
    column->addWidget(userDetails);
    column->addLayout(addRow);
    column->addWidget(new QLabel("Mapped drive to Disconnect", this));
    column->addLayout(mappedRow);
    column->addStretch(1);

    connect(useOther, &QCheckBox::clicked, this, &DriveMappingPanel::SetUseOtherCredentials);
    connect(add, &QPushButton::clicked, this, &DriveMappingPanel::AddNetworkDrive);
    connect(disconnect, &QPushButton::clicked, this, &DriveMappingPanel::DisconnectNetworkDrive);
    // Refresh both reloads the list and picks the letter again, since another mapping may have
    // taken the letter shown.
    connect(refresh, &QPushButton::clicked, this, [this] {
        RefreshMappedDrives();
        ResetDriveMapping();
    });
    // The mapped list stays empty until Refresh or an operation's completion fills it.
    ResetDriveMapping();
}

// Lets a running worker go: its outcome then reaches nobody, and the drive it maps stays mapped.
DriveMappingPanel::~DriveMappingPanel() = default;

bool DriveMappingPanel::Busy() const {
    return request_->Running();
}

void DriveMappingPanel::ResetDriveMapping() {
    const wchar_t letter = FindFreeDriveLetter();
    // When there is no free letter the field is left empty, and AddNetworkDrive then refuses it
    // with its drive-letter message.
    if (letter == 0) {
        MessageBox(static_cast<QWidget*>(this), L"Unable to locate an free drive letter!!\n", MessageCaption(),
                   MessageIcon::Error);
    }
    // Each reset returns to the current account: the box is unticked and the credential fields are
    // disabled.
    SetUseOtherCredentials(false);
    SetControlText(FindControl(this, kLocalDrive), letter == 0 ? QString() : QString(QChar(letter)) + ":");
}

void DriveMappingPanel::RefreshMappedDrives() {
    auto* mapped = FindControl<QComboBox>(this, kMappedDrives);
    mapped->clear();
    std::vector<std::wstring> drives = MappedNetworkDrives();
    // Sorted by character code, so upper case comes before lower case.
    std::sort(drives.begin(), drives.end());
    for (const std::wstring& drive : drives) {
        mapped->addItem(QString::fromStdWString(drive));
    }
    mapped->setCurrentIndex(-1);  // the operator picks the drive to disconnect
}

void DriveMappingPanel::SetUseOtherCredentials(bool use) {
    useOtherCredentials_ = use;
    // The checkbox is set here too, because ResetDriveMapping calls this method directly and not
    // only through a click.
    FindControl<QCheckBox>(this, kUseOtherCredentials)->setChecked(use);
    FindControl(this, kUserName)->setEnabled(use);
    FindControl(this, kPassword)->setEnabled(use);
}

void DriveMappingPanel::AddNetworkDrive() {
    // Shared because the worker closure keeps the request alive after this slot returns.
    auto request = std::make_shared<DriveMappingRequest>();
    request->LocalName = ControlText(FindControl(this, kLocalDrive)).toStdWString();
    request->Remote = ControlText(FindControl(this, kRemoteLocation)).toStdWString();
    if (request->LocalName.empty()) {
        MessageBox(static_cast<QWidget*>(this), L"Please enter a drive letter", MessageCaption(), MessageIcon::Error);
        return;
    }
    if (request->Remote.empty()) {
        MessageBox(static_cast<QWidget*>(this), L"Please enter a network path", MessageCaption(), MessageIcon::Error);
        return;
    }
    request->UseOtherCredentials = useOtherCredentials_;
    if (useOtherCredentials_) {
        request->User = ControlText(FindControl(this, kUserName)).toStdWString();
        request->Password = ControlText(FindControl(this, kPassword)).toStdWString();
        // The user name is checked before the password, so only the first empty field is reported.
        const wchar_t* empty = request->User.empty()       ? L"Error: Username field is empty. Enter valid username."
                               : request->Password.empty() ? L"Error: Password field is empty. Enter valid password."
                                                           : nullptr;
        if (empty != nullptr) {
            MessageBox(static_cast<QWidget*>(this), empty, MessageCaption());
            return;
        }
    }
    // Values that cannot be used are refused here, before anything runs, and the fields keep them.
    if (const std::wstring invalid = CheckDriveMappingRequest(*request); !invalid.empty()) {
        // Only the request's copy of the password is wiped here.
        WipeSecret(request->Password);
        MessageBox(static_cast<QWidget*>(this), invalid, MessageCaption(), MessageIcon::Error);
        return;
    }
    // The password field is cleared after every attempt; the worker's copy is wiped once it has been used.
    SetControlText(FindControl(this, kPassword), QString());
    RunDriveOperation(
        [request] {
            const std::wstring error = ConnectNetworkDrive(*request);
            // Wiped whether the connection succeeded or failed, before the message text is
            // returned.
            WipeSecret(request->Password);
            return error;
        },
        L"Network Drive added successfully");
}

void DriveMappingPanel::DisconnectNetworkDrive() {
    const auto* mapped = FindControl<QComboBox>(this, kMappedDrives);
    if (mapped->currentIndex() < 0) {
        MessageBox(static_cast<QWidget*>(this), L"Please select valid mapped drive", MessageCaption(),
                   MessageIcon::Error);
        return;
    }
    const std::wstring drive = mapped->currentText().toStdWString();
    // The global ::DisconnectNetworkDrive is named with its scope because, inside the class, the
    // plain name would find this member. The drive name is copied into the closure, so the work
    // does not depend on the list.
    RunDriveOperation([drive] { return ::DisconnectNetworkDrive(drive); }, L"Network Drive disconnected successfully");
}

void DriveMappingPanel::RunDriveOperation(std::function<std::wstring()> work, const std::wstring& success) {
    // Turned off before starting, so no second operation can begin until the completion turns them
    // back on.
    for (const int button : {kAdd, kDisconnect, kRefresh}) {
        FindControl(this, button)->setEnabled(false);
    }
    // The worker writes the outcome and the completion reads it; sharing it keeps it valid for
    // both closures.
    auto outcome = std::make_shared<std::wstring>();
    request_->Start([work = std::move(work), outcome] { *outcome = work(); },
                    [this, outcome, success] {
                        for (const int button : {kAdd, kDisconnect, kRefresh}) {
                            FindControl(this, button)->setEnabled(true);
                        }
                        // An empty outcome means success; for example, an empty error from
                        // ConnectNetworkDrive shows "Network Drive added successfully".
                        MessageBox(static_cast<QWidget*>(this), outcome->empty() ? success : *outcome,
                                   MessageCaption());
                        // After either outcome the list is reloaded and the fields are reset,
                        // which also unticks the credentials box.
                        RefreshMappedDrives();
                        ResetDriveMapping();
                    });
}
