#pragma once

#include <QStyledItemDelegate>

#include <functional>

namespace qn {

class TqnInternetItem;
class TqnProgressBar;

// Draws one column of a list as progress bars: the cell of a row that has an item shows that
// item's segments through a progress bar that is never shown itself, at the device's pixel
// ratio, over the cell's usual background and selection. The other cells are drawn as usual.
class TqnProgressCellDelegate : public QStyledItemDelegate {
public:
    TqnProgressCellDelegate(TqnProgressBar* Bar, int Column,
                            std::function<TqnInternetItem*(int Row)> ItemOfRow, QObject* Parent);

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
               const QModelIndex& Index) const override;

private:
    TqnProgressBar* FBar;
    int FColumn;
    std::function<TqnInternetItem*(int)> FItemOfRow;
};

} // namespace qn
