#pragma once

#include <QLayout>

namespace tunnelyard {

// Holds one widget at the top left of its parent and stretches it over the parent, but never
// below the widget's minimum size: content that does not fit is cut off at the bottom and right
// edges instead of being squeezed, as a fixed-size window needs.
class OverflowLayout : public QLayout {
public:
    explicit OverflowLayout(QWidget* parent);
    ~OverflowLayout() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QLayoutItem* item_ = nullptr;
};

}  // namespace tunnelyard
