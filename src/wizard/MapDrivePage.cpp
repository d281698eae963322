#include "wizard/MapDrivePage.h"

#include <QHBoxLayout>

#include "wizard/NetworkSettingsPanel.h"

MapDrivePage::MapDrivePage(QWidget* parent) : QDialog(parent) {
    setObjectName("137");
    setWindowTitle("Map Drive");
    auto* network = new NetworkSettingsPanel(this);
    connect(network, &NetworkSettingsPanel::CancelRequested, this, &QDialog::reject);
    auto* halves = new QHBoxLayout(this);
    halves->addWidget(network, 1);
}
