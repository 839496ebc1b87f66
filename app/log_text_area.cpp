#include "app/log_text_area.h"

#include <QScrollBar>
#include <QSignalBlocker>

#include <functional>

namespace tunnelyard {

namespace {

// The text area's own (hidden) scroll bar. The text area moves it with its signals blocked, so
// every change is caught where it happens instead.
class ReportingScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    std::function<void()> changed;

protected:
    void sliderChange(SliderChange change) override {
        QScrollBar::sliderChange(change);
        if (changed) changed();
    }
};

}  // namespace

LogTextArea::LogTextArea(int columns, int lines, QWidget* parent)
    : QPlainTextEdit(parent), columns_(columns), lines_(lines) {
    setVerticalScrollBar(new ReportingScrollBar(Qt::Vertical));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The log gives up its height first when the window is too small for everything.
    setMinimumHeight(0);
}

QSize LogTextArea::minimumSizeHint() const {
    return {QPlainTextEdit::minimumSizeHint().width(), 0};
}

QSize LogTextArea::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const int chrome = 2 * (frameWidth() + static_cast<int>(document()->documentMargin()));
    return {columns_ * metrics.horizontalAdvance(u'0') + chrome, lines_ * metrics.lineSpacing() + chrome};
}

void LogTextArea::link_scroll_bar(QScrollBar* scroll_bar) {
    auto* inner = static_cast<ReportingScrollBar*>(verticalScrollBar());
    inner->changed = [inner, scroll_bar] {
        const QSignalBlocker blocker(scroll_bar);
        scroll_bar->setRange(inner->minimum(), inner->maximum());
        scroll_bar->setPageStep(inner->pageStep());
        scroll_bar->setSingleStep(inner->singleStep());
        scroll_bar->setValue(inner->value());
        scroll_bar->update();
    };
    inner->changed();
    connect(scroll_bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
}

}  // namespace tunnelyard
