// One page of a PropertySheet wizard. The sheet creates the page's contents the first time it is shown
// (OnInitDialog, once) and tells the page each time it becomes current (OnSetActive). Back and Next ask the page
// first: it answers PlainOrder (the sheet moves to the adjacent page) or Stay; a page that jumps elsewhere calls
// SetActivePage on the sheet itself and then answers Stay.
#pragma once

#include <QString>
#include <QWidget>

class PropertySheet;

enum class PageAnswer { Stay, PlainOrder };

class PropertyPage : public QWidget {
    Q_OBJECT

public:
    explicit PropertyPage(QWidget* parent = nullptr);

    // Creates the page's controls and gives them their first values; runs once, before the first OnSetActive.
    virtual void OnInitDialog() {}
    // Runs every time the page becomes current: sets the wizard buttons and refreshes what the page shows.
    virtual void OnSetActive() {}
    // Next was pressed on this page: jump (SetActivePage, then Stay), refuse (Stay) or follow the plain order.
    virtual PageAnswer OnWizardNext() { return PageAnswer::PlainOrder; }
    // Back was pressed on this page: as OnWizardNext, towards the previous page.
    virtual PageAnswer OnWizardBack() { return PageAnswer::PlainOrder; }
    // Finish was pressed on this page: true closes the wizard.
    virtual bool OnWizardFinish() { return true; }

    // Header texts of the wizard's header band; a page with a hidden header is shown with the watermark instead
    // (the welcome and completion style).
    void SetHeaderTitle(const QString& title) { headerTitle_ = title; }
    void SetHeaderSubTitle(const QString& subTitle) { headerSubTitle_ = subTitle; }
    void SetHideHeader(bool hide) { hideHeader_ = hide; }
    const QString& HeaderTitle() const { return headerTitle_; }
    const QString& HeaderSubTitle() const { return headerSubTitle_; }
    bool HideHeader() const { return hideHeader_; }

    // The sheet this page belongs to (set when the sheet adds it).
    PropertySheet* GetSheet() const { return sheet_; }
    // Shorthand for GetSheet()->SetWizardButtons(flags).
    void SetWizardButtons(int flags);
    // The answer of a Back or Next handler that jumps: makes the page at `index` current, then answers Stay.
    PageAnswer JumpTo(int index);

private:
    friend class PropertySheet;
    PropertySheet* sheet_ = nullptr;
    bool initialised_ = false;
    QString headerTitle_;
    QString headerSubTitle_;
    bool hideHeader_ = false;
};
