/*
 * Configures one network adapter from a panel whose controls are looked up by number rather than
 * kept as members. The constructor lists the adapters, showing the first, and fills in the name
 * servers and host name. The radio handlers keep the address and name-server fields enabled or
 * disabled to match the choice. Apply copies the fields into NetworkSettings, checks them, and
 * runs the configuration on apply_. FinishApply then joins that thread on the UI thread,
 * re-enables the panel and relists the adapters so the new values show. adapters_ and shown_ tie
 * these steps together: shown_ indexes adapters_ and names the adapter Apply changes.
 */
#include "wizard/NetworkSettingsPanel.h"

#include <unistd.h>

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <climits>
#include <stdexcept>

#include "app/Branding.h"
#include "logging/LoggingFacade.h"
#include "platform/MessageBoxService.h"
#include "platform/Utf8.h"
#include "platform/ui/Controls.h"
#include "sysprep/NetworkConfiguration.h"
#include "sysprep/ResolvConf.h"

namespace {

// The default QWidget type is enough for enabling or showing a control; line edits and radios ask
// for their own type.
template <typename Control = QWidget>
Control* Find(const QWidget* panel, int id) {
    return FindControl<Control>(panel, id);
}

void SetEnabled(const QWidget* panel, std::initializer_list<int> ids, bool enabled) {
    for (int id : ids) {
        // The result is used without a check, so every id passed must be a control built in the
        // constructor.
        Find(panel, id)->setEnabled(enabled);
    }
}

void SetChecked(const QWidget* panel, int id, bool checked) {
    Find<QRadioButton>(panel, id)->setChecked(checked);
}

bool IsChecked(const QWidget* panel, int id) {
    return Find<QRadioButton>(panel, id)->isChecked();
}

// The radio buttons are set one by one by the handlers (a name-server choice may be neither), so none of them
// unchecks another by itself.
QRadioButton* Radio(int id, const char* text, QWidget* parent) {
    auto* radio = SetControlId(new QRadioButton(text, parent), id);
    radio->setAutoExclusive(false);
    return radio;
}

QLineEdit* Edit(int id, QWidget* parent) {
    return SetControlId(new QLineEdit(parent), id);
}

// A labelled field on the next row of `grid`, indented under its radio button.
void AddField(QGridLayout* grid, const char* label, QWidget* field) {
    // Each call appends a new row. Column 0 is left empty as the indent, with the label in 1 and
    // the field in 2.
    const int row = grid->rowCount();
    grid->addWidget(new QLabel(label, field->parentWidget()), row, 1);
    grid->addWidget(field, row, 2);
}

QString Text(const QWidget* panel, int id) {
    // Trimmed, so surrounding spaces never reach CheckNetworkSettings.
    return Find<QLineEdit>(panel, id)->text().trimmed();
}

}  // namespace

NetworkSettingsPanel::NetworkSettingsPanel(QWidget* parent) : QGroupBox("Network Connection Configuration", parent) {
    auto* adapters = SetControlId(new QComboBox(this), 1021);
    auto* hardware = Edit(1083, this);
    hardware->setReadOnly(true);

    auto* grid = new QGridLayout;
    grid->setColumnMinimumWidth(0, 12);
    grid->setColumnStretch(2, 1);
    grid->setVerticalSpacing(4);
    // Full-width rows span all three columns, from the indent to the fields.
    auto addRow = [grid](QWidget* widget) { grid->addWidget(widget, grid->rowCount(), 0, 1, 3); };
    addRow(new QLabel("Available NetworkAdapters", this));
    addRow(adapters);
    AddField(grid, "Mac Add", hardware);
    auto* dhcp = Radio(1073, "Obtain IP automatically", this);
    auto* staticAddress = Radio(1074, "Use the following ip address", this);
    addRow(dhcp);
    addRow(staticAddress);
    AddField(grid, "IP Address", Edit(1077, this));
    AddField(grid, "Subnet Mask", Edit(1078, this));
    AddField(grid, "Default Gateway", Edit(1079, this));
    auto* dnsDhcp = Radio(1071, "Obtain DNS Server Address automatically", this);
    auto* dnsStatic = Radio(1072, "Use following DNS Server", this);
    addRow(dnsDhcp);
    addRow(dnsStatic);
    AddField(grid, "Primary DNS", Edit(1080, this));
    AddField(grid, "Alternative DNS", Edit(1081, this));
    AddField(grid, "HostName", Edit(1084, this));
    AddField(grid, "Domain Name", Edit(1085, this));
    // Host and domain start disabled; only choosing the static name-server option enables them.
    SetEnabled(this, {1084, 1085}, false);

    auto* apply = SetControlId(new QPushButton("Apply", this), 1067);
    auto* cancel = SetControlId(new QPushButton("Cancel", this), 1114);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(apply);
    buttons->addWidget(cancel);

    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addStretch(1);
    column->addLayout(buttons);

    // activated fires only on the operator's choice, not on setCurrentIndex in ListAdapters, which
    // therefore calls ShowAdapter itself.
    connect(adapters, &QComboBox::activated, this, &NetworkSettingsPanel::ShowAdapter);
    connect(dhcp, &QRadioButton::clicked, this, [this] { OnAddressModeClicked(true); });
    connect(staticAddress, &QRadioButton::clicked, this, [this] { OnAddressModeClicked(false); });
    connect(dnsDhcp, &QRadioButton::clicked, this, [this] { OnDnsModeClicked(true); });
    connect(dnsStatic, &QRadioButton::clicked, this, [this] { OnDnsModeClicked(false); });
    connect(apply, &QPushButton::clicked, this, &NetworkSettingsPanel::ApplyNetworkSettings);
    connect(cancel, &QPushButton::clicked, this, &NetworkSettingsPanel::CancelRequested);

    // The name-server fields are filled after ShowAdapter, which leaves their texts alone.
    ListAdapters();
    ShowNameServerSettings();
}

NetworkSettingsPanel::~NetworkSettingsPanel() {
    // A worker still running holds `this`; joining here keeps the panel alive until it returns.
    if (apply_.joinable()) {
        apply_.join();
    }
}

const NetworkAdapter* NetworkSettingsPanel::ShownAdapter() const {
    return shown_ >= 0 ? &adapters_[static_cast<std::size_t>(shown_)] : nullptr;
}

void NetworkSettingsPanel::ListAdapters(const std::string& preferred) {
    LOG_SCOPE("NetworkSettingsPanel::ListAdapters");
    auto* list = Find<QComboBox>(this, 1021);
    list->clear();
    // Reset before reloading, so a failed listing leaves no index into the old adapters_.
    shown_ = -1;
    try {
        adapters_ = ListNetworkAdapters();
    } catch (const std::exception& e) {
        LogError("The network adapters cannot be listed: ", e.what());
        adapters_.clear();
    }
    // The first adapter is the fallback. When several adapters carry the preferred name, the last
    // of them wins because the loop keeps overwriting the index.
    int preferredIndex = 0;
    for (std::size_t i = 0; i < adapters_.size(); ++i) {
        list->addItem(QString::fromStdString(adapters_[i].Name));
        if (adapters_[i].Name == preferred) {
            preferredIndex = static_cast<int>(i);
        }
    }
    if (!adapters_.empty()) {
        // setCurrentIndex emits no activated signal, hence the explicit ShowAdapter.
        list->setCurrentIndex(preferredIndex);
        ShowAdapter(preferredIndex);
    }
}

void NetworkSettingsPanel::ShowAdapter(int index) {
    // A -1 index, for example, shows this box, and shown_ keeps its previous value.
    if (index < 0 || index >= static_cast<int>(adapters_.size())) {
        MessageBox(this, L"invalid index error", MessageCaption(), MessageIcon::Error);
        return;
    }
    shown_ = index;
    const NetworkAdapter& adapter = adapters_[static_cast<std::size_t>(index)];
    SetControlText(Find(this, 1083), QString::fromStdString(adapter.HardwareAddress));
    SetControlText(Find(this, 1077), QString::fromStdString(adapter.IpAddress));
    SetControlText(Find(this, 1078), QString::fromStdString(adapter.SubnetMask));
    SetControlText(Find(this, 1079), QString::fromStdString(adapter.Gateway));
    // Both radios are set, because they are not auto-exclusive.
    SetChecked(this, 1073, adapter.DhcpEnabled);
    SetChecked(this, 1074, !adapter.DhcpEnabled);
    SetEnabled(this, {1077, 1078, 1079}, !adapter.DhcpEnabled);
    // Under a static address the automatic name-server choice is disabled and unchecked; 1072 and
    // the name-server fields are not touched here.
    Find(this, 1071)->setEnabled(adapter.DhcpEnabled);
    if (!adapter.DhcpEnabled) {
        SetChecked(this, 1071, false);
    }
}

// The first two name servers, so that an Apply with the name servers untouched keeps both.
void NetworkSettingsPanel::ShowNameServerSettings() {
    const ResolverSettings resolver = ReadResolverSettings();
    const auto server = [&](std::size_t i) {
        // Missing servers give empty fields: with one name server, "Alternative DNS" is blank.
        return i < resolver.NameServers.size() ? QString::fromStdString(resolver.NameServers[i]) : QString();
    };
    SetControlText(Find(this, 1080), server(0));
    SetControlText(Find(this, 1081), server(1));
    char host[HOST_NAME_MAX + 1] = {};
    // The buffer is zeroed and its last byte withheld from gethostname, so the name stays
    // terminated even when cut short.
    gethostname(host, sizeof host - 1);
    SetControlText(Find(this, 1084), QString::fromLocal8Bit(host));
    SetControlText(Find(this, 1085), QString::fromStdString(resolver.Domain));
}

void NetworkSettingsPanel::OnAddressModeClicked(bool automatic) {
    SetChecked(this, 1073, automatic);
    SetChecked(this, 1074, !automatic);
    SetEnabled(this, {1077, 1078, 1079}, !automatic);
    if (automatic) {
        Find(this, 1071)->setEnabled(true);
        return;
    }
    // A static address has no DHCP server to name the name servers.
    Find(this, 1071)->setEnabled(false);
    SetChecked(this, 1071, false);
    SetChecked(this, 1072, true);
    // The host, domain and both name-server fields open for the static choice.
    SetEnabled(this, {1084, 1085, 1081, 1080}, true);
}

void NetworkSettingsPanel::OnDnsModeClicked(bool automatic) {
    SetChecked(this, 1071, automatic);
    SetChecked(this, 1072, !automatic);
    // Disabling keeps any typed text; Apply still reads it.
    SetEnabled(this, {1084, 1085, 1081, 1080}, !automatic);
}

void NetworkSettingsPanel::ApplyNetworkSettings() {
    const NetworkAdapter* adapter = ShownAdapter();
    // The guard prevents a second worker being assigned to apply_ while it is joinable, which
    // would call std::terminate.
    if (adapter == nullptr || apply_.joinable()) {
        return;
    }
    // The settings are built here and copied into the worker, so the worker reads no widgets.
    NetworkSettings settings;
    settings.Adapter = adapter->Name;
    settings.ObtainAddressAutomatically = IsChecked(this, 1073);
    settings.IpAddress = Text(this, 1077).toStdString();
    settings.SubnetMask = Text(this, 1078).toStdString();
    settings.DefaultGateway = Text(this, 1079).toStdString();
    // When neither name-server radio is checked, this is false.
    settings.ObtainDnsAutomatically = IsChecked(this, 1071);
    settings.PrimaryDns = Text(this, 1080).toStdString();
    settings.AlternativeDns = Text(this, 1081).toStdString();
    // An empty message means the settings passed the check.
    if (const std::string message = CheckNetworkSettings(settings); !message.empty()) {
        MessageBox(this, Utf8ToWide(message), MessageCaption(), MessageIcon::Error);
        return;
    }
    // Disabling the whole panel also disables Cancel and Apply until FinishApply.
    setEnabled(false);
    apply_ = std::thread([this, settings] {
        resurgo::logging::BindThreadLogger();  // the tools' errors go to the console's log when it has one
        const NetworkConfigurationOutcome outcome = ConfigureNetworkAdapter(settings);
        resurgo::logging::UnbindThreadLogger();
        // Queued, so FinishApply and its message box run on the UI thread.
        QMetaObject::invokeMethod(
            this, [this, outcome] { FinishApply(outcome); }, Qt::QueuedConnection);
    });
}

void NetworkSettingsPanel::FinishApply(const NetworkConfigurationOutcome& outcome) {
    // Posting FinishApply is the worker's last step, so this join returns almost at once and frees
    // apply_ for the next Apply.
    apply_.join();
    setEnabled(true);
    MessageBox(this,
               outcome.Succeeded ? L"Network configuration Operation completed successfully."
                                 : L"Network configuration Operation failed.",
               MessageCaption());
    // Show what the adapter has now, which after DHCP is the address it was given.
    const std::string applied = adapters_[static_cast<std::size_t>(shown_)].Name;
    // The name is read before ListAdapters replaces adapters_, because the adapter is found again
    // by name and its index may change.
    ListAdapters(applied);
    // Reread because the configuration may have changed the resolver's name servers.
    ShowNameServerSettings();
}
