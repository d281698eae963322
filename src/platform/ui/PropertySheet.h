// A modal wizard in the Wizard97 shape: a header band (title, subtitle, header image) over the current page,
// or the watermark beside it for pages without a header; Back, Next or Finish, and Cancel below. Pages are kept
// in the order they were added; their position is the index the pages navigate by.
//
// The sheet opens as a window of its default size (680x540) on a desktop; on a screen no larger than the recovery
// medium's framebuffer (800x600), or one too small for the default size, it fills the screen. Each page sits in its own
// scroll area, so a page taller or wider than the body scrolls while the header band and the buttons stay in view.
//
// Every way of cancelling (the Cancel button, Escape, closing the window) goes through ConfirmCancel, so a
// derived sheet asks the operator once, whatever the page.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <vector>

#include "platform/ui/PropertyPage.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QWidget;

// Wizard button flags for SetWizardButtons; Cancel is always present and enabled.
enum WizardButton : int {
    WizBack = 0x1,
    WizNext = 0x2,
    WizFinish = 0x4,
    WizDisabledFinish = 0x8,
};

// Object names of the sheet's buttons: the command identifiers of the wizard buttons and of Cancel. The header
// labels are named "HeaderTitle" and "HeaderSubTitle".
inline constexpr int kBackButtonId = 0x3023;
inline constexpr int kNextButtonId = 0x3024;
inline constexpr int kFinishButtonId = 0x3025;
inline constexpr int kCancelButtonId = 2;

class PropertySheet : public QDialog {
    Q_OBJECT

public:
    explicit PropertySheet(const QString& title, QWidget* parent = nullptr);

    // Adds a page at the next index; the sheet takes ownership.
    void AddPage(PropertyPage* page);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    PropertyPage* GetPage(int index) const;
    int GetActiveIndex() const { return activeIndex_; }
    PropertyPage* GetActivePage() const { return GetPage(activeIndex_); }

    // Makes the page at `index` current: its OnInitDialog the first time, then its OnSetActive, then the page is
    // shown. May be called from any thread; from a worker it is handed to the UI thread and waits. Returns false
    // for an index out of range.
    bool SetActivePage(int index);
    // Sets which of Back, Next and Finish are offered (WizardButton flags). May be called from any thread.
    void SetWizardButtons(int flags);
    int WizardButtons() const { return buttons_; }

    // The watermark beside pages without a header, and the image at the right of the header band.
    void SetWatermark(const QPixmap& watermark);
    void SetHeaderBitmap(const QPixmap& header);

    // Runs the wizard modally from its first page; returns QDialog::Accepted after Finish, Rejected after Cancel.
    int DoModal();

    // Cancel was requested on any page; true lets the wizard close with the Cancel result.
    virtual bool ConfirmCancel() { return true; }

    void reject() override;
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnBack();
    void OnNext();
    void OnFinish();
    void ShowPageFrame(const PropertyPage& page);
    void MoveFrom(const PropertyPage* page, PageAnswer answer, int step);
    void FitToScreen();

    std::vector<PropertyPage*> pages_;
    int activeIndex_ = -1;
    int buttons_ = 0;
    QWidget* header_ = nullptr;
    QWidget* headerLine_ = nullptr;
    QLabel* headerTitle_ = nullptr;
    QLabel* headerSubTitle_ = nullptr;
    QLabel* headerImage_ = nullptr;
    QWidget* body_ = nullptr;
    QLabel* watermark_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* finish_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
