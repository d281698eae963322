// The wizard frame: page initialisation and activation, the answers of Back and Next, the buttons offered,
// the header band against the welcome style, Cancel through the sheet's confirmation, page changes asked for by
// worker threads, and the sheet's fit to the screen (the suite also runs on an 800x600 screen).
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <atomic>
#include <thread>

#include "../common/OffscreenApp.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MultiLineRadioButton.h"
#include "platform/ui/PropertySheet.h"

namespace {

// Counts OnInitDialog and OnSetActive calls, notes whether the page was visible when it was
// activated, and answers Back and Next with whatever the test has stored in `back` and `next`.
class RecordingPage : public PropertyPage {
public:
    explicit RecordingPage(const QString& title) { SetHeaderTitle(title); }
    void OnInitDialog() override { ++inits; }
    void OnSetActive() override {
        ++activations;
        visibleWhenActivated = isVisible();
        // The buttons are applied on each activation, so a change to `buttons` takes effect only
        // the next time this page becomes active.
        SetWizardButtons(buttons);
    }
    PageAnswer OnWizardNext() override { return next; }
    PageAnswer OnWizardBack() override { return back; }

    int inits = 0;
    int activations = 0;
    bool visibleWhenActivated = false;
    int buttons = WizBack | WizNext;
    // PlainOrder lets the sheet move to the neighbouring page; Stay keeps it where it is.
    PageAnswer next = PageAnswer::PlainOrder;
    PageAnswer back = PageAnswer::PlainOrder;
};

// Three pages: an untitled first page with its header hidden that offers only Next, "First" with
// Back and Next, and "Second" with Back and Finish.
class TestSheet : public PropertySheet {
public:
    TestSheet() : PropertySheet("Test") {
        for (const char* title : {"", "First", "Second"}) {
            auto* page = new RecordingPage(title);
            // Raw pointers are kept only so the tests can inspect each page's counters.
            pages.push_back(page);
            AddPage(page);
        }
        pages[0]->SetHideHeader(true);
        pages[0]->buttons = WizNext;
        pages[2]->buttons = WizBack | WizFinish;
    }
    // Counts every question and answers with allowCancel, which starts false, so Cancel is refused
    // until a test allows it.
    bool ConfirmCancel() override {
        ++cancelQuestions;
        return allowCancel;
    }
    QPushButton* Button(int id) const { return FindControl<QPushButton>(this, id); }
    QLabel* HeaderTitle() const { return findChild<QLabel*>("HeaderTitle"); }

    std::vector<RecordingPage*> pages;
    int cancelQuestions = 0;
    bool allowCancel = false;
};

TEST(PropertySheet, PagesInitialiseOnceActivateEachTimeAndFollowTheirAnswers) {
    OffscreenApp();
    TestSheet sheet;
    sheet.show();
    ASSERT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_TRUE(sheet.Button(kNextButtonId)->isVisible());
    // Back is disabled because page 0 offers only WizNext.
    EXPECT_FALSE(sheet.Button(kBackButtonId)->isEnabled());
    EXPECT_FALSE(sheet.HeaderTitle()->isVisible()) << "the welcome style has no header band";

    sheet.Button(kNextButtonId)->click();
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    // False here means OnSetActive ran while the page was still hidden.
    EXPECT_FALSE(sheet.pages[1]->visibleWhenActivated) << "a page is shown only once it is up to date";
    EXPECT_TRUE(sheet.pages[1]->isVisible());
    EXPECT_TRUE(sheet.HeaderTitle()->isVisible());
    EXPECT_EQ(sheet.HeaderTitle()->text(), "First");

    sheet.pages[1]->next = PageAnswer::Stay;
    sheet.Button(kNextButtonId)->click();
    EXPECT_EQ(sheet.GetActiveIndex(), 1);

    sheet.pages[1]->next = PageAnswer::PlainOrder;
    sheet.Button(kNextButtonId)->click();
    ASSERT_EQ(sheet.GetActiveIndex(), 2);
    EXPECT_FALSE(sheet.Button(kNextButtonId)->isVisible()) << "Finish takes the place of Next";
    EXPECT_TRUE(sheet.Button(kFinishButtonId)->isVisible());
    EXPECT_TRUE(sheet.Button(kFinishButtonId)->isEnabled());

    // Two Back clicks go 2 → 1 → 0. Each page was initialised once, while pages 0 and 1 were each
    // activated twice: once on the way forward and once on the way back.
    sheet.Button(kBackButtonId)->click();
    sheet.Button(kBackButtonId)->click();
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    for (RecordingPage* page : sheet.pages) {
        EXPECT_EQ(page->inits, 1);
    }
    EXPECT_EQ(sheet.pages[0]->activations, 2);
    EXPECT_EQ(sheet.pages[1]->activations, 2);

    // With WizDisabledFinish, Finish is shown but disabled and Back is disabled too, while Cancel
    // stays enabled.
    sheet.SetWizardButtons(WizDisabledFinish);
    EXPECT_TRUE(sheet.Button(kFinishButtonId)->isVisible());
    EXPECT_FALSE(sheet.Button(kFinishButtonId)->isEnabled());
    EXPECT_FALSE(sheet.Button(kBackButtonId)->isEnabled());
    EXPECT_TRUE(sheet.Button(kCancelButtonId)->isEnabled());
    // Index 3 lies past the three pages (0 to 2), so the sheet refuses it and returns false.
    EXPECT_FALSE(sheet.SetActivePage(3));
}

TEST(PropertySheet, CancelClosesOnlyWhenTheSheetConfirmsIt) {
    OffscreenApp();
    TestSheet sheet;
    sheet.show();
    sheet.Button(kCancelButtonId)->click();
    sheet.reject();  // Escape and the window's close button end here too
    // One question is asked for the button and one for reject(); both were refused, so the sheet
    // stays up.
    EXPECT_EQ(sheet.cancelQuestions, 2);
    EXPECT_TRUE(sheet.isVisible());

    sheet.allowCancel = true;
    sheet.Button(kCancelButtonId)->click();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
}

// SetActivePage is called from a std::thread. The UI thread serves events until the worker's flag
// is set, and the page must then be active, activated exactly once, and still owned by the
// application's thread.
TEST(PropertySheet, AWorkerThreadMakesAPageCurrentThroughTheUiThread) {
    QApplication& app = OffscreenApp();
    TestSheet sheet;
    sheet.show();
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        sheet.SetActivePage(2);
        finished = true;
    });
    // Events are served before the join so the page change the worker asked for can run on the UI
    // thread.
    ServeEventsUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(sheet.GetActiveIndex(), 2);
    EXPECT_EQ(sheet.pages[2]->activations, 1);
    EXPECT_EQ(sheet.pages[2]->thread(), app.thread());
}

// Page 1 holds a child with a minimum size of 300x900, taller than the sheet, so it alone should
// scroll vertically. Page 2's wrapping radio buttons must fit with no scroll bar.
TEST(PropertySheet, FillsASmallScreenKeepsItsSizeOnADesktopAndScrollsOnlyATallPage) {
    OffscreenApp();
    TestSheet sheet;
    auto* tall = new QWidget;
    tall->setMinimumSize(300, 900);
    (new QVBoxLayout(sheet.pages[1]))->addWidget(tall);
    // Texts that wrap: at the body's width they fit, at their narrowest they would not.
    auto* wrapping = new QVBoxLayout(sheet.pages[2]);
    for (int i = 0; i < 4; ++i) {
        // Each description is 12 copies of a 26-character sentence, 312 characters, under a
        // one-line title.
        wrapping->addWidget(new MultiLineRadioButton("Choice\n" + QString("A description that wraps. ").repeated(12)));
    }
    sheet.show();
    sheet.SetActivePage(2);
    // Processing events lets the layouts settle before the scroll bars are read.
    QApplication::processEvents();
    EXPECT_FALSE(
        qobject_cast<QScrollArea*>(sheet.pages[2]->parentWidget()->parentWidget())->verticalScrollBar()->isVisible());
    sheet.SetActivePage(1);
    QApplication::processEvents();

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // A screen of 800x600 or smaller must be filled completely; on a larger one the sheet keeps
    // 680x540.
    if (screen.width() <= 800 || screen.height() <= 600) {
        EXPECT_TRUE(sheet.isFullScreen());
        EXPECT_EQ(sheet.geometry(), screen);
    } else {
        EXPECT_FALSE(sheet.isFullScreen());
        EXPECT_EQ(sheet.size(), QSize(680, 540));
    }
    auto* scroller = qobject_cast<QScrollArea*>(sheet.pages[1]->parentWidget()->parentWidget());
    ASSERT_NE(scroller, nullptr);
    EXPECT_TRUE(scroller->verticalScrollBar()->isVisible());
    // The tall child is only 300 wide, so no horizontal bar is needed.
    EXPECT_FALSE(scroller->horizontalScrollBar()->isVisible());
    for (int id : {kBackButtonId, kNextButtonId, kCancelButtonId}) {
        QPushButton* button = sheet.Button(id);
        EXPECT_TRUE(button->isVisible()) << id;
        // Each button's rectangle, mapped into sheet coordinates, must lie inside the sheet, so
        // the tall page cannot push the buttons off screen.
        EXPECT_TRUE(sheet.rect().contains(QRect(button->mapTo(&sheet, QPoint()), button->size()))) << id;
    }
    EXPECT_TRUE(sheet.HeaderTitle()->isVisible());
}

}  // namespace
