/*
 * Shows a licence text on a wizard page and offers Next only while "Accept" is selected.
 * OnInitDialog builds the intro, a read-only text box found later by control number 1113, and the
 * Accept/Decline pair, whose clicks reset the wizard buttons. Each OnSetActive sets the buttons
 * from the current choice and reloads the file into the box, ending the program when it cannot be
 * read. ReadLicenseText reads raw bytes with POSIX calls, up to kMaxLicenseBytes, and turns them
 * into text.
 */
#include "wizard/LicenseAgreement.h"

#include <fcntl.h>
#include <unistd.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <string>

#include "app/Branding.h"
#include "logging/LoggingFacade.h"
#include "platform/MessageBoxService.h"
#include "platform/ui/Controls.h"
#include "platform/ui/PropertySheet.h"

namespace {

// The licence text box: whenever it receives the focus the caret goes to the start with nothing selected, so
// the text is never shown fully selected.
class LicenseTextEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    // The base handler runs first so normal focus handling is done before the caret moves; the
    // repaint makes the cleared selection show at once.
    void focusInEvent(QFocusEvent* event) override {
        QPlainTextEdit::focusInEvent(event);
        moveCursor(QTextCursor::Start);
        ensureCursorVisible();
        viewport()->update();
    }
};

}  // namespace

LicenseAgreement::LicenseAgreement(QWidget* parent) : PropertyPage(parent) {
    SetHeaderTitle("Software License Agreement");
}

void LicenseAgreement::OnInitDialog() {
    auto* intro = new QLabel(
        "Please read the following License Agreement. You must accept the terms of this agreement before "
        "continuing.",
        this);
    intro->setWordWrap(true);
    // The box is kept in no member; OnSetActive finds it again by 1113.
    auto* text = SetControlId(new LicenseTextEdit(this), 1113);
    text->setReadOnly(true);
    // Tab moves on to the radio buttons instead of staying in the read-only text.
    text->setTabChangesFocus(true);
    accept_ = SetControlId(new QRadioButton("Accept", this), 1111);
    decline_ = SetControlId(new QRadioButton("Decline", this), 1112);
    // These clicks handle a change made while on the page; OfferButtons applies the same rule when
    // the page is entered again.
    connect(accept_, &QRadioButton::clicked, this, [this] { SetWizardButtons(WizBack | WizNext); });
    connect(decline_, &QRadioButton::clicked, this, [this] { SetWizardButtons(WizBack); });

    auto* choices = new QHBoxLayout;
    choices->setSpacing(24);
    choices->addWidget(accept_);
    choices->addWidget(decline_);
    choices->addStretch(1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(intro);
    column->addWidget(text, 1);
    column->addLayout(choices);

    // Setting the check in code emits no clicked signal, so the buttons come from OnSetActive's
    // OfferButtons, which then offers Back alone.
    decline_->setChecked(true);
}

void LicenseAgreement::OnSetActive() {
    LOG_SCOPE("LicenseAgreement::OnSetActive");
    // Buttons are set before the read, which may end the program.
    OfferButtons();
    const std::optional<QString> license = ReadLicenseText();
    if (!license) {
        LogError("Unable to load Eula.txt");
        MessageBox(static_cast<QWidget*>(this), L"Error:Unable to load License File. Exiting application",
                   MessageCaption(), MessageIcon::None, MessageButtons::Ok);
        std::exit(1);
    }
    SetControlText(FindControl(this, 1113), *license);
}

PageAnswer LicenseAgreement::OnWizardNext() {
    return accept_->isChecked() ? PageAnswer::PlainOrder : PageAnswer::Stay;
}

void LicenseAgreement::OfferButtons() {
    SetWizardButtons(accept_->isChecked() ? WizBack | WizNext : WizBack);
}

std::optional<QString> LicenseAgreement::ReadLicenseText() {
    const int file = ::open("Eula.txt", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return std::nullopt;
    }
    // The buffer starts at the full limit and the loop fills it until it is full or read returns 0
    // at end of file. A 150000-byte file yields its first 100056 bytes; the rest is never read.
    std::string bytes(kMaxLicenseBytes, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(file, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            ::close(file);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(file);
    // Drops the unused tail, so `bytes` holds only what was read.
    bytes.resize(filled);
    // The text ends at the first zero byte, and is read as text: CR LF line ends become LF.
    bytes.resize(std::min(bytes.size(), bytes.find('\0')));
    // Decoded with the local 8-bit encoding, not as fixed UTF-8.
    QString text = QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
    text.replace("\r\n", "\n");
    return text;
}
