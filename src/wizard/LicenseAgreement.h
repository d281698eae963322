// The licence page (index 1): shows "Eula.txt" from the program directory; Next is offered only while "Accept"
// is selected. A licence file that cannot be read ends the program.
#pragma once

#include <optional>

#include "platform/ui/PropertyPage.h"

class QRadioButton;

class LicenseAgreement : public PropertyPage {
    Q_OBJECT

public:
    // The most of "Eula.txt" that is shown.
    static constexpr qint64 kMaxLicenseBytes = 100056;

    explicit LicenseAgreement(QWidget* parent = nullptr);

    // Builds the page with "Decline" selected.
    void OnInitDialog() override;
    // Offers Back, and Next when "Accept" is selected; (re)reads the licence text. When the text cannot be read,
    // tells the operator and ends the program with exit code 1.
    void OnSetActive() override;
    // Back: the welcome page. Next: the plain order when "Accept" is selected, else stay.
    PageAnswer OnWizardNext() override;

    // The first kMaxLicenseBytes of "Eula.txt" in the current directory, or nothing when it cannot be read.
    static std::optional<QString> ReadLicenseText();

private:
    void OfferButtons();

    QRadioButton* accept_ = nullptr;
    QRadioButton* decline_ = nullptr;
};
