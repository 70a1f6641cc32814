#pragma once

#include <QWidget>

#include <functional>

namespace qn {

// The three parts of the banner across the top of the sample windows: the name on the left, a
// band that stretches in the middle, and the way to help on the right. Drawn here, at any size
// and device pixel ratio, so that the banner stays sharp on every screen.
enum TqnBannerPart { bpLeft, bpMiddle, bpRight };

// Paints one part of the banner over its whole area; a click runs OnClick.
class TqnBannerImage : public QWidget {
public:
    TqnBannerImage(TqnBannerPart Part, QWidget* Parent = nullptr);

    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    TqnBannerPart FPart;
};

// Draws Part into Rect of the painter.
void PaintBanner(QPainter& Painter, TqnBannerPart Part, const QRect& Rect);

} // namespace qn
