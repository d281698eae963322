#include "wizard/MapDrivePage.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

MapDrivePage::MapDrivePage(QWidget* parent) : QDialog(parent) {
    setObjectName("137");
    setWindowTitle("Map Drive");
    auto* halves = new QHBoxLayout;
    halves->addWidget(new QGroupBox("Network Connection Configuration", this));
    halves->addWidget(new QGroupBox("Map Drive", this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* column = new QVBoxLayout(this);
    column->addLayout(halves, 1);
    column->addWidget(buttons);
    resize(640, 400);
}
