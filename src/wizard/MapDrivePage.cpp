#include "wizard/MapDrivePage.h"

#include <QHBoxLayout>

#include "wizard/DriveMappingPanel.h"
#include "wizard/NetworkSettingsPanel.h"

MapDrivePage::MapDrivePage(QWidget* parent) : QDialog(parent) {
    setObjectName("137");
    setWindowTitle("Map Drive");
    // The drive-mapping half is reset before the network half reads the adapters, as the dialog starts up.
    auto* drives = new DriveMappingPanel(this);
    auto* network = new NetworkSettingsPanel(this);
    connect(network, &NetworkSettingsPanel::CancelRequested, this, &QDialog::reject);
    auto* halves = new QHBoxLayout(this);
    halves->addWidget(network, 1);
    halves->addWidget(drives, 1);
}
