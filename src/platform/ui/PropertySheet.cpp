#include "platform/ui/PropertySheet.h"

#include <algorithm>

#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "platform/ui/Controls.h"
#include "platform/ui/UiThread.h"

namespace {

constexpr int kHeaderHeight = 68;
constexpr int kButtonSpacing = 8;
constexpr QSize kDefaultSize{680, 540};
// The framebuffer of the recovery medium: a screen of this size or smaller gets the sheet full screen.
constexpr QSize kFramebufferSize{800, 600};
static_assert(kDefaultSize.width() < kFramebufferSize.width() && kDefaultSize.height() < kFramebufferSize.height());

QFrame* EtchedLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPushButton* MakeButton(const QString& text, int id, QWidget* parent) {
    auto* button = SetControlId(new QPushButton(text, parent), id);
    button->setMinimumWidth(88);
    return button;
}

// A white area, as the header band and the welcome page are drawn.
void PaintWhite(QWidget* widget, bool white) {
    QPalette palette = widget->parentWidget() ? widget->parentWidget()->palette() : widget->palette();
    if (white) {
        palette.setColor(QPalette::Window, Qt::white);
    }
    widget->setPalette(palette);
    widget->setAutoFillBackground(white);
}

// Holds one page in the sheet's body. The page takes the width of the view (at least its own minimum width) and
// the height its layout needs at that width, at least the view's height; whatever is left over scrolls. Qt's own
// resizable mode would size the page by its minimum size hint, which for text that wraps is the height at the
// narrowest width, and so scroll pages that fit.
class PageScrollArea : public QScrollArea {
public:
    PageScrollArea(PropertyPage* page, QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidget(page);
        page->installEventFilter(this);
    }

protected:
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            FitPage();
        }
        return QScrollArea::viewportEvent(event);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            FitPage();
        }
        return QScrollArea::eventFilter(watched, event);
    }

private:
    // The height the page needs at `width`: what its wrapping texts take at that width, else its layout's minimum;
    // never less than a minimum set on the page.
    int HeightAt(int width) const {
        const QWidget* page = widget();
        const int needed = page->hasHeightForWidth() ? page->heightForWidth(width) : page->minimumSizeHint().height();
        return std::max(needed, page->minimumSize().height());
    }

    void FitPage() {
        QWidget* page = widget();
        const QSize room = maximumViewportSize();
        const int leastWidth = std::max(page->minimumSizeHint().width(), page->minimumSize().width());
        int width = std::max(room.width(), leastWidth);
        int height = HeightAt(width);
        int roomHeight = room.height();
        if (height > room.height()) {
            width = std::max(room.width() - verticalScrollBar()->sizeHint().width(), leastWidth);
            height = HeightAt(width);
        }
        if (width > room.width()) {
            roomHeight -= horizontalScrollBar()->sizeHint().height();
        }
        page->resize(width, std::max(height, roomHeight));
    }
};

}  // namespace

PropertySheet::PropertySheet(const QString& title, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title);
    setSizeGripEnabled(false);

    header_ = new QWidget(this);
    header_->setMinimumHeight(kHeaderHeight);
    header_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    PaintWhite(header_, true);
    headerTitle_ = new QLabel(header_);
    headerTitle_->setObjectName("HeaderTitle");
    QFont titleFont = headerTitle_->font();
    titleFont.setBold(true);
    headerTitle_->setFont(titleFont);
    headerSubTitle_ = new QLabel(header_);
    headerSubTitle_->setObjectName("HeaderSubTitle");
    headerSubTitle_->setWordWrap(true);
    headerSubTitle_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    headerImage_ = new QLabel(header_);
    headerImage_->setAlignment(Qt::AlignCenter);

    auto* headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(4);
    headerTexts->addWidget(headerTitle_);
    auto* subTitleRow = new QHBoxLayout;
    subTitleRow->addSpacing(16);
    subTitleRow->addWidget(headerSubTitle_, 1);
    headerTexts->addLayout(subTitleRow, 1);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(16, 10, 10, 6);
    headerRow->addLayout(headerTexts, 1);
    headerRow->addWidget(headerImage_, 0, Qt::AlignVCenter);
    headerLine_ = EtchedLine(this);

    body_ = new QWidget(this);
    watermark_ = new QLabel(body_);
    watermark_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    watermark_->setAutoFillBackground(true);
    stack_ = new QStackedWidget(body_);
    auto* bodyRow = new QHBoxLayout(body_);
    bodyRow->setContentsMargins(0, 0, 0, 0);
    bodyRow->setSpacing(0);
    bodyRow->addWidget(watermark_);
    bodyRow->addWidget(stack_, 1);

    back_ = MakeButton(tr("< &Back"), kBackButtonId, this);
    next_ = MakeButton(tr("&Next >"), kNextButtonId, this);
    finish_ = MakeButton(tr("Finish"), kFinishButtonId, this);
    cancel_ = MakeButton(tr("Cancel"), kCancelButtonId, this);
    connect(back_, &QPushButton::clicked, this, &PropertySheet::OnBack);
    connect(next_, &QPushButton::clicked, this, &PropertySheet::OnNext);
    connect(finish_, &QPushButton::clicked, this, &PropertySheet::OnFinish);
    connect(cancel_, &QPushButton::clicked, this, &PropertySheet::reject);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(12, 10, 12, 12);
    buttonRow->setSpacing(0);
    buttonRow->addStretch(1);
    buttonRow->addWidget(back_);
    buttonRow->addWidget(next_);
    buttonRow->addWidget(finish_);
    buttonRow->addSpacing(kButtonSpacing);
    buttonRow->addWidget(cancel_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(headerLine_);
    column->addWidget(body_, 1);
    column->addWidget(EtchedLine(this));
    column->addLayout(buttonRow);

    SetWizardButtons(0);
}

void PropertySheet::AddPage(PropertyPage* page) {
    page->sheet_ = this;
    pages_.push_back(page);
    stack_->addWidget(new PageScrollArea(page, stack_));
}

PropertyPage* PropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

bool PropertySheet::SetActivePage(int index) {
    return SendToUiThread([this, index] {
        PropertyPage* page = GetPage(index);
        if (page == nullptr) {
            return false;
        }
        activeIndex_ = index;
        if (!page->initialised_) {
            page->initialised_ = true;
            page->OnInitDialog();
        }
        // The page is shown only after its OnSetActive, so that it never appears with the content of its last
        // activation; unless OnSetActive itself moved on to another page.
        page->OnSetActive();
        if (activeIndex_ == index) {
            ShowPageFrame(*page);
            stack_->setCurrentIndex(index);
        }
        return true;
    });
}

void PropertySheet::SetWizardButtons(int flags) {
    SendToUiThread([this, flags] {
        buttons_ = flags;
        const bool finishShown = (flags & (WizFinish | WizDisabledFinish)) != 0;
        back_->setEnabled((flags & WizBack) != 0);
        next_->setVisible(!finishShown);
        next_->setEnabled((flags & WizNext) != 0);
        finish_->setVisible(finishShown);
        finish_->setEnabled((flags & WizFinish) != 0);
        QPushButton* preferred = finishShown ? finish_ : next_;
        preferred->setDefault(preferred->isEnabled());
    });
}

void PropertySheet::SetWatermark(const QPixmap& watermark) {
    watermark_->setPixmap(watermark);
    watermark_->setFixedWidth(watermark.width());
    // Below the picture the panel continues in the picture's last colour.
    QPalette palette = watermark_->palette();
    palette.setColor(QPalette::Window, watermark.toImage().pixelColor(0, watermark.height() - 1));
    watermark_->setPalette(palette);
}

void PropertySheet::SetHeaderBitmap(const QPixmap& header) {
    headerImage_->setPixmap(header);
}

int PropertySheet::DoModal() {
    if (activeIndex_ < 0) {
        SetActivePage(0);
    }
    return exec();
}

void PropertySheet::reject() {
    if (ConfirmCancel()) {
        QDialog::reject();
    }
}

void PropertySheet::setVisible(bool visible) {
    if (visible && !isVisible()) {
        FitToScreen();
    }
    QDialog::setVisible(visible);
}

void PropertySheet::FitToScreen() {
    const QSize room = screen()->availableGeometry().size();
    // The default size is below the framebuffer's, so a screen too small for it is also caught here.
    if (room.width() <= kFramebufferSize.width() || room.height() <= kFramebufferSize.height()) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setGeometry(screen()->geometry());  // also keeps the dialog from being centred over a parent
        setWindowState(windowState() | Qt::WindowFullScreen);
    } else {
        setWindowState(windowState() & ~Qt::WindowFullScreen);
        setFixedSize(kDefaultSize);
    }
}

void PropertySheet::showEvent(QShowEvent* event) {
    if (activeIndex_ < 0 && !pages_.empty()) {
        SetActivePage(0);
    }
    QDialog::showEvent(event);
}

void PropertySheet::OnBack() {
    MoveFrom(GetActivePage(), GetActivePage()->OnWizardBack(), -1);
}

void PropertySheet::OnNext() {
    MoveFrom(GetActivePage(), GetActivePage()->OnWizardNext(), +1);
}

void PropertySheet::OnFinish() {
    if (GetActivePage()->OnWizardFinish()) {
        accept();
    }
}

void PropertySheet::MoveFrom(const PropertyPage* page, PageAnswer answer, int step) {
    if (answer != PageAnswer::PlainOrder) {
        return;
    }
    const auto position = std::find(pages_.begin(), pages_.end(), page);
    SetActivePage(static_cast<int>(position - pages_.begin()) + step);
}

void PropertySheet::ShowPageFrame(const PropertyPage& page) {
    const bool welcomeStyle = page.HideHeader();
    header_->setVisible(!welcomeStyle);
    headerLine_->setVisible(!welcomeStyle);
    watermark_->setVisible(welcomeStyle && watermark_->pixmap().width() > 0);
    PaintWhite(body_, welcomeStyle);
    if (welcomeStyle) {
        stack_->setContentsMargins(20, 16, 20, 12);
    } else {
        stack_->setContentsMargins(24, 12, 24, 8);
        headerTitle_->setText(page.HeaderTitle());
        headerSubTitle_->setText(page.HeaderSubTitle());
    }
}
