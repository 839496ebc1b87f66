/*
 * Places widgets into QGridLayout cells by wrapping each one in a QHBoxLayout of its own. That
 * box's margins give the cell's padding, and the alignment derived from the sticky bits decides
 * which sides of the cell the widget clings to. A separate helper fixes a button's width from its
 * font and style metrics.
 */
#include "app/grid_cell.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>

namespace tunnelyard {

namespace {

// When both opposite sides are set, no alignment is given on that axis, so the widget fills it;
// when neither is set, it is centred. For example, kLeft | kRight gives only AlignVCenter: the
// widget stretches horizontally and is centred vertically.
Qt::Alignment alignment_for(int sticky) {
    Qt::Alignment alignment;
    const bool left = sticky & kLeft, right = sticky & kRight;
    const bool top = sticky & kTop, bottom = sticky & kBottom;
    if (left && !right) alignment |= Qt::AlignLeft;
    if (right && !left) alignment |= Qt::AlignRight;
    if (!left && !right) alignment |= Qt::AlignHCenter;
    if (top && !bottom) alignment |= Qt::AlignTop;
    if (bottom && !top) alignment |= Qt::AlignBottom;
    if (!top && !bottom) alignment |= Qt::AlignVCenter;
    return alignment;
}

}  // namespace

void place_in_grid(QGridLayout* grid, QWidget* widget, const GridCell& cell) {
    auto* box = new QHBoxLayout;
    box->setContentsMargins(cell.padding);
    // No spacing, so the padding margins are the only gap around the widget.
    box->setSpacing(0);
    box->addWidget(widget, 0, alignment_for(cell.sticky));
    grid->addLayout(box, cell.row, cell.column, cell.row_span, cell.column_span);
}

void set_width_in_characters(QPushButton* button, int characters) {
    // The width is that of `characters` zeros plus the style's button margin plus the frame on
    // both sides. For 8, that is the advance of "00000000" plus margin plus two frame widths.
    const int text_width = button->fontMetrics().horizontalAdvance(QString(characters, u'0'));
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    button->setFixedWidth(text_width + margin + 2 * frame);
}

}  // namespace tunnelyard
