/*
 * A QLayout that holds at most one item. addItem replaces any item already held, and itemAt and
 * takeAt answer only for index 0. setGeometry gives the item the parent's rectangle, grown to at
 * least the item's minimum size. The layout itself reports a zero minimum, so the parent may be
 * smaller than its content.
 */
#include "app/overflow_layout.h"

#include <QWidget>

#include <utility>

namespace tunnelyard {

OverflowLayout::OverflowLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    // No constraint, so the layout never forces a minimum or fixed size on the parent window.
    setSizeConstraint(QLayout::SetNoConstraint);
}

OverflowLayout::~OverflowLayout() {
    delete item_;
}

void OverflowLayout::addItem(QLayoutItem* item) {
    // The layout owns its item: a second addItem deletes the first, and the destructor deletes
    // whatever is still held.
    delete item_;
    item_ = item;
}

QLayoutItem* OverflowLayout::itemAt(int index) const {
    return index == 0 ? item_ : nullptr;
}

QLayoutItem* OverflowLayout::takeAt(int index) {
    if (index != 0) return nullptr;
    return std::exchange(item_, nullptr);
}

int OverflowLayout::count() const {
    return item_ ? 1 : 0;
}

QSize OverflowLayout::sizeHint() const {
    return item_ ? item_->sizeHint() : QSize();
}

QSize OverflowLayout::minimumSize() const {
    // The parent may be smaller than the content; the content is cut off then.
    return {0, 0};
}

void OverflowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    // For a 300x200 rect and an item minimum of 400x150, the item gets 400x200 at the top left;
    // the extra 100 pixels lie outside the parent and are clipped.
    if (item_) item_->setGeometry(QRect(rect.topLeft(), rect.size().expandedTo(item_->minimumSize())));
}

}  // namespace tunnelyard
