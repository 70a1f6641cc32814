#pragma once

#include "platform/graphic_control.h"
#include "ui/progress_bar.h"

#include <QWidget>

#include <memory>

namespace qn {

// A widget that shows a TqnProgressBar over its whole area. The bar's changes ask for a repaint
// through update(), and the bar is painted only from paintEvent, so progress notifications that
// come in quick succession are painted once.
class TqnProgressBarWidget : public QWidget, public TqnControlParent {
public:
    // Shows Bar (a new TqnProgressBar when none is given) and owns it.
    explicit TqnProgressBarWidget(std::unique_ptr<TqnProgressBar> Bar = nullptr,
                                  QWidget* Parent = nullptr);
    ~TqnProgressBarWidget() override;

    TqnProgressBar* Bar() const { return FBar.get(); }

    QSize sizeHint() const override;

    bool HandleAllocated() const override { return true; }
    void InvalidateControl(TqnGraphicControl& Control) override;
    void PaintBackground(TqnGraphicControl& Control, TqnCanvas& Canvas,
                         const TqnRect& Rect) override;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    std::unique_ptr<TqnProgressBar> FBar;
};

} // namespace qn
