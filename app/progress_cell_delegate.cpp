/*
 * Paints a progress cell in two layers: the style draws the cell without its text, then the bar
 * renders the item's resource state into an off-screen bitmap that is copied on top. The row's
 * item is looked up again at each paint, so the delegate holds no item pointers. It never deletes
 * the bar, which must stay alive as long as cells are painted.
 */
#include "app/progress_cell_delegate.h"

#include "engine/internet_item.h"
#include "ui/progress_bar.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>

namespace qn {

TqnProgressCellDelegate::TqnProgressCellDelegate(TqnProgressBar* Bar, int Column,
                                                 std::function<TqnInternetItem*(int)> ItemOfRow,
                                                 QObject* Parent)
    : QStyledItemDelegate(Parent), FBar(Bar), FColumn(Column), FItemOfRow(std::move(ItemOfRow)) {}

void TqnProgressCellDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                                    const QModelIndex& Index) const {
    TqnInternetItem* Item = Index.column() == FColumn ? FItemOfRow(Index.row()) : nullptr;
    if (!Item) {
        QStyledItemDelegate::paint(Painter, Option, Index);
        return;
    }
    // The cell's background and selection as the style draws them, then the bar over it.
    QStyleOptionViewItem Background(Option);
    initStyleOption(&Background, Index);
    Background.text.clear();
    const QWidget* View = Option.widget;
    QStyle* Style = View ? View->style() : QApplication::style();
    Style->drawControl(QStyle::CE_ItemViewItem, &Background, Painter, View);

    const QRect Cell = Option.rect.adjusted(2, 2, -2, -2);
    // The bitmap is sized in device pixels: a cell 100 wide at ratio 1.5 gets 150.
    const qreal Ratio = Painter->device() ? Painter->device()->devicePixelRatioF() : 1.0;
    const int Width = static_cast<int>(std::lround(Cell.width() * Ratio));
    const int Height = static_cast<int>(std::lround(Cell.height() * Ratio));
    if (Width <= 0 || Height <= 0) return;
    TqnBitmap Picture(Width, Height);
    TqnCanvas Canvas(Picture);
    FBar->DrawProgress(Item->ResourceState(), Canvas, Rect(0, 0, Width, Height));
    // QImage wraps Picture's pixels without copying them, so Picture must live until drawImage has
    // finished.
    QImage Image(Picture.Bits(), Width, Height, Picture.BytesPerLine(), QImage::Format_RGBA8888);
    Image.setDevicePixelRatio(Ratio);
    Painter->drawImage(Cell.topLeft(), Image);
}

} // namespace qn
