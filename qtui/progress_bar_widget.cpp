#include "qtui/progress_bar_widget.h"

#include "platform/visual_style.h"

#include <QImage>
#include <QPainter>
#include <QResizeEvent>

namespace qn {

TqnProgressBarWidget::TqnProgressBarWidget(std::unique_ptr<TqnProgressBar> Bar, QWidget* Parent)
    : QWidget(Parent), FBar(Bar ? std::move(Bar) : std::make_unique<TqnProgressBar>()) {
    FBar->SetBounds(0, 0, width(), height());
    FBar->SetParent(this);
}

TqnProgressBarWidget::~TqnProgressBarWidget() {
    FBar->SetParent(nullptr);
}

QSize TqnProgressBarWidget::sizeHint() const {
    const int Length = 150, Breadth = GetSystemMetrics(SM_CYVSCROLL);
    return FBar->Orientation() == doVertical ? QSize(Breadth, Length) : QSize(Length, Breadth);
}

void TqnProgressBarWidget::InvalidateControl(TqnGraphicControl&) {
    update();
}

void TqnProgressBarWidget::PaintBackground(TqnGraphicControl&, TqnCanvas& Canvas,
                                           const TqnRect& Rect) {
    const QColor Color = palette().color(backgroundRole());
    Canvas.FillRect(Rect,
                    RGB(static_cast<uint8_t>(Color.red()), static_cast<uint8_t>(Color.green()),
                        static_cast<uint8_t>(Color.blue())));
}

void TqnProgressBarWidget::paintEvent(QPaintEvent*) {
    TqnBitmap Picture(width(), height());
    TqnCanvas Canvas(Picture);
    FBar->PaintTo(Canvas);
    // Pixels the bar left alone stay transparent and show the widget's background.
    const QImage Image(Picture.Bits(), Picture.Width(), Picture.Height(), Picture.BytesPerLine(),
                       QImage::Format_RGBA8888);
    QPainter Painter(this);
    Painter.drawImage(0, 0, Image);
}

void TqnProgressBarWidget::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    FBar->SetBounds(0, 0, width(), height());
}

} // namespace qn
