#pragma once

#include <QPlainTextEdit>

class QScrollBar;

namespace tunnelyard {

// The activity log's text area: asks for a size in characters and lines, shrinks below it when the
// window has less room, and drives a scroll bar that sits beside it in the layout.
class LogTextArea : public QPlainTextEdit {
public:
    LogTextArea(int columns, int lines, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Links `scroll_bar` both ways: moving it scrolls the text, and it shows the visible range.
    void link_scroll_bar(QScrollBar* scroll_bar);

private:
    int columns_;
    int lines_;
};

}  // namespace tunnelyard
