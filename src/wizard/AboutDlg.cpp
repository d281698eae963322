#include "wizard/AboutDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "app/Branding.h"
#include "platform/ui/Controls.h"
#include "platform/ui/WizardArt.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("100");
    setWindowTitle(QString::fromStdWString(L"About " + ProductName() + L" Recovery Console"));

    auto* icon = new QLabel(this);
    icon->setPixmap(DrawProgramIcon().pixmap(48, 48));
    auto* product = SetControlId(
        new QLabel(QString::fromStdWString(ProductName() + L" Recovery Console, Version " + Version()), this), 1086);
    // Copies the label's own font before setting it bold, so only this label changes.
    QFont bold = product->font();
    bold.setBold(true);
    product->setFont(bold);
    auto* company = SetControlId(
        new QLabel(QString::fromStdWString(L"Copyright (C) " + CompanyName() + L". All rights reserved."), this), 1087);
    auto* buildLabel = new QLabel("Build No :", this);
    auto* build = SetControlId(new QLabel(QString::fromStdWString(BuildNo()), this), 1110);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    SetControlId(buttons->button(QDialogButtonBox::Ok), 1);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(18, 18, 18, 14);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    // The icon spans rows 0 to 2 of column 0. The texts use columns 1 and 2, and the build label
    // and its value split those two columns.
    grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    grid->addWidget(product, 0, 1, 1, 2);
    grid->addWidget(company, 1, 1, 1, 2);
    grid->addWidget(buildLabel, 2, 1);
    grid->addWidget(build, 2, 2);
    // Only column 2 stretches, so the build number takes any extra width.
    grid->setColumnStretch(2, 1);
    // The OK row spans all three columns below the texts.
    grid->addWidget(buttons, 3, 0, 1, 3);
    // The size is fixed at the layout's preferred size, widened to at least 380 pixels, so the
    // dialog cannot be resized.
    setFixedSize(sizeHint().expandedTo(QSize(380, 0)));
}
