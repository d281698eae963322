/*
 * Builds the wizard's first page, which is shown without a header: a title, a description and a
 * button that opens the about dialog. OnInitDialog creates the controls and also sets the top
 * window's title and icon, applies the branding texts, and adds an About entry to that window's
 * context menu. OnSetActive asks for the Next button only.
 */
#include "wizard/BMRStartPage.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Branding.h"
#include "platform/ui/BrandingTexts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/WizardArt.h"
#include "wizard/AboutDlg.h"

namespace {

constexpr int kAboutCommand = 16;

}  // namespace

// The header is hidden from construction, before the page is initialised.
BMRStartPage::BMRStartPage(QWidget* parent) : PropertyPage(parent) {
    SetHideHeader(true);
}

void BMRStartPage::OnInitDialog() {
    auto* title = SetControlId(new QLabel(this), 1107);
    title->setWordWrap(true);
    title->setFont(QFont("Arial", 14, QFont::Bold));
    auto* body = SetControlId(new QLabel(this), 1108);
    body->setWordWrap(true);
    auto* about = SetControlId(new QPushButton("About QuarnSuite Recovery Console", this), 1109);
    // The button and the context-menu action both call ShowAboutBox.
    connect(about, &QPushButton::clicked, this, &BMRStartPage::ShowAboutBox);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(title);
    column->addWidget(body);
    column->addStretch(1);
    column->addWidget(about, 0, Qt::AlignLeft);

    // window() is the top-level widget that holds the page, so the title, icon and actions apply
    // to the whole wizard window.
    QWidget* mainWindow = window();
    mainWindow->setWindowTitle(QString::fromStdWString(ProductName() + L" Recovery Console "));
    mainWindow->setWindowIcon(DrawProgramIcon());
    ApplyBrandingTexts(this);

    // The system's dialogs carry "About" in their window menu; here it is the window's context menu.
    auto* separator = new QAction(mainWindow);
    separator->setSeparator(true);
    auto* aboutItem = new QAction("&About Resurgo...", mainWindow);
    aboutItem->setData(kAboutCommand);
    connect(aboutItem, &QAction::triggered, this, &BMRStartPage::ShowAboutBox);
    // The separator is added first so the About item sits below a divider. With
    // ActionsContextMenu, the window's actions make up its right-click menu.
    mainWindow->addActions({separator, aboutItem});
    mainWindow->setContextMenuPolicy(Qt::ActionsContextMenu);

    title->setText(QString::fromStdWString(L"Welcome to " + ProductName() + L" Bare Metal Recovery Wizard"));
    body->setText(
        "This wizard will assist you in restoring your entire machine from scratch through Bare Metal Recovery "
        "(BMR).Customize your recovery process by selecting options such as recovering disks, configuring boot "
        "settings, and resolving booting issues.");
}

void BMRStartPage::OnSetActive() {
    // Only the Next button is requested for this first page.
    SetWizardButtons(WizNext);
}

void BMRStartPage::ShowAboutBox() {
    // A modal dialog on the stack, parented to the top window. exec() blocks until OK is pressed,
    // and the dialog is destroyed when the method returns.
    CAboutDlg about(window());
    about.exec();
}
