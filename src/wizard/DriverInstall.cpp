/*
 * Builds the virtual environment page, with a shown VMware choice and a hidden Hyper-v one, and
 * records each clicked choice in the context's VirtualEnvironment.
 */
#include "wizard/DriverInstall.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/Branding.h"
#include "app/RecoveryContext.h"
#include "platform/MessageBoxService.h"
#include "platform/ui/Controls.h"
#include "wizard/PageIndex.h"

DriverInstall::DriverInstall(QWidget* parent) : PropertyPage(parent) {
    SetHeaderTitle("Install Drivers");
    SetHeaderSubTitle("Installing drivers for virtual environment. ");
}

void DriverInstall::OnInitDialog() {
    auto* environment = new QGroupBox("Virtual Environment", this);
    vmware_ = SetControlId(new QRadioButton("VMware", environment), 1040);
    auto* hyperV = SetControlId(new QRadioButton("Hyper-v", environment), 1039);
    // Hyper-v stays hidden, so VMware is the only choice an operator can make.
    hyperV->hide();
    auto* choices = new QVBoxLayout(environment);
    choices->addWidget(vmware_);
    choices->addWidget(hyperV);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(environment);
    column->addStretch(1);
    // VirtualEnvironment is 1 for VMware and 2 for Hyper-v.
    connect(vmware_, &QRadioButton::clicked, this, [] { TheRecoveryContext().VirtualEnvironment = 1; });
    connect(hyperV, &QRadioButton::clicked, this, [] { TheRecoveryContext().VirtualEnvironment = 2; });

    // setChecked emits no clicked signal, so the default is also written to the context on the
    // next line.
    vmware_->setChecked(true);
    TheRecoveryContext().VirtualEnvironment = 1;
}

PageAnswer DriverInstall::OnWizardNext() {
    if (vmware_->isChecked()) {
        return JumpTo(PageProgress);
    }
    MessageBox(static_cast<QWidget*>(this), L"Select a option to continue.", MessageCaption());
    return PageAnswer::Stay;
}

PageAnswer DriverInstall::OnWizardBack() {
    return JumpTo(PageMainOptions);
}
