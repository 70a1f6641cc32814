/*
 * Paints the banner with QPainter alone, taking the proportions from the rectangle it is given, so
 * no picture is loaded or scaled. PaintBanner chooses colours and texts for one part and leaves
 * the band, the mark and the font sizes to the helpers above it. The widget only forwards: its
 * paint event hands its whole area to PaintBanner, and a left click on it runs OnClick.
 */
#include "app/banner.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace qn {

namespace {

const QColor Deep(18, 52, 86), Bright(28, 110, 140), Accent(244, 178, 52);

// The background runs from deep on the left to bright on the right, across the three parts
// alike, so that the middle part joins both ends at any width.
void PaintBand(QPainter& Painter, const QRect& Rect, const QColor& From, const QColor& To) {
    QLinearGradient Gradient(Rect.topLeft(), Rect.topRight());
    Gradient.setColorAt(0, From);
    Gradient.setColorAt(1, To);
    Painter.fillRect(Rect, Gradient);
    // A thin accent line along the bottom edge.
    Painter.fillRect(QRect(Rect.left(), Rect.bottom() - 2, Rect.width(), 3), Accent);
}

// The mark: an arrow pointing down into a bar cut into segments, some of them filled.
void PaintMark(QPainter& Painter, const QRectF& Box) {
    const qreal W = Box.width(), H = Box.height();
    QPainterPath Arrow;
    Arrow.moveTo(Box.left() + W * 0.38, Box.top());
    Arrow.lineTo(Box.left() + W * 0.62, Box.top());
    Arrow.lineTo(Box.left() + W * 0.62, Box.top() + H * 0.35);
    Arrow.lineTo(Box.left() + W * 0.80, Box.top() + H * 0.35);
    Arrow.lineTo(Box.left() + W * 0.50, Box.top() + H * 0.65);
    Arrow.lineTo(Box.left() + W * 0.20, Box.top() + H * 0.35);
    Arrow.lineTo(Box.left() + W * 0.38, Box.top() + H * 0.35);
    Arrow.closeSubpath();
    Painter.fillPath(Arrow, Accent);
    const int Segments = 4;
    // Segments and gaps together fill the width exactly. For W = 100 a gap is 4 and a segment (100
    // - 12) / 4 = 22, so the last one runs from 78 to 100.
    const qreal Gap = W * 0.04, SegmentWidth = (W - Gap * (Segments - 1)) / Segments;
    for (int I = 0; I < Segments; ++I) {
        const QRectF Segment(Box.left() + I * (SegmentWidth + Gap), Box.top() + H * 0.75,
                             SegmentWidth, H * 0.25);
        Painter.fillRect(Segment, I < 3 ? QColor(Qt::white) : QColor(255, 255, 255, 90));
    }
}

QFont Scaled(const QFont& Base, qreal PixelSize, bool Bold) {
    QFont Font(Base);
    // Qt wants a pixel size above zero. A banner 5 pixels high would ask for 5 * 0.17, which
    // truncates to 0 and becomes 1 here.
    Font.setPixelSize(std::max(1, static_cast<int>(PixelSize)));
    Font.setBold(Bold);
    return Font;
}

} // namespace

void PaintBanner(QPainter& Painter, TqnBannerPart Part, const QRect& Rect) {
    // The painter belongs to the caller, so the hints, pen and font changed below are put back by
    // the restore at the end.
    Painter.save();
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setRenderHint(QPainter::TextAntialiasing);
    // Within one step of the midpoint between Deep and Bright. The left part ends in it and the
    // right part starts from it, so the three parts must share it or a seam shows.
    const QColor Middle(23, 80, 112);
    const int H = Rect.height();
    switch (Part) {
    case bpLeft: {
        PaintBand(Painter, Rect, Deep, Middle);
        const QRectF Mark(Rect.left() + H * 0.22, Rect.top() + H * 0.18, H * 0.56, H * 0.56);
        PaintMark(Painter, Mark);
        const qreal TextLeft = Mark.right() + H * 0.22;
        // The last 3 rows belong to the accent line. With H = 100 the name gets the rows from 12
        // to 52 and the line under it those from 55 to 85.
        const QRectF TextBox(TextLeft, Rect.top(), Rect.right() - TextLeft, H - 3);
        Painter.setPen(Qt::white);
        Painter.setFont(Scaled(Painter.font(), H * 0.30, true));
        Painter.drawText(TextBox.adjusted(0, H * 0.12, 0, -H * 0.45),
                         Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quillon"));
        Painter.setPen(QColor(200, 225, 240));
        Painter.setFont(Scaled(Painter.font(), H * 0.17, false));
        Painter.drawText(TextBox.adjusted(0, H * 0.55, 0, -H * 0.12),
                         Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Internet Suite"));
        break;
    }
    case bpMiddle:
        PaintBand(Painter, Rect, Middle, Middle);
        break;
    case bpRight: {
        PaintBand(Painter, Rect, Middle, Bright);
        Painter.setPen(Qt::white);
        Painter.setFont(Scaled(Painter.font(), H * 0.17, false));
        Painter.drawText(Rect.adjusted(0, 0, -static_cast<int>(H * 0.25), -3),
                         Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("Help and documentation \u203A"));
        break;
    }
    }
    Painter.restore();
}

TqnBannerImage::TqnBannerImage(TqnBannerPart Part, QWidget* Parent) : QWidget(Parent), FPart(Part) {
    setCursor(Qt::PointingHandCursor);
}

void TqnBannerImage::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    PaintBanner(Painter, FPart, rect());
}

void TqnBannerImage::mouseReleaseEvent(QMouseEvent* Event) {
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // moving away before letting go cancels the click.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()) &&
        OnClick)
        OnClick();
}

} // namespace qn
