#include "app/close_request.h"

#include <QEvent>
#include <QWidget>

namespace tunnelyard {

namespace {

class CloseRequestFilter : public QObject {
    Q_OBJECT

public:
    CloseRequestFilter(QWidget* window, std::function<void()> handler)
        : QObject(window), handler_(std::move(handler)) {}

    void approve() { approved_ = true; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && !approved_) {
            event->ignore();
            // Decided after the close event has been handled: the handler may close the window,
            // which Qt does not allow while it is still handling this request.
            QMetaObject::invokeMethod(
                this, [this] { handler_(); }, Qt::QueuedConnection);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> handler_;
    bool approved_ = false;
};

}  // namespace

void bind_close_request(QWidget* window, std::function<void()> handler) {
    window->installEventFilter(new CloseRequestFilter(window, std::move(handler)));
}

void close_window(QWidget* window) {
    if (auto* filter = window->findChild<CloseRequestFilter*>(QString(), Qt::FindDirectChildrenOnly))
        filter->approve();
    window->close();
}

}  // namespace tunnelyard

#include "close_request.moc"
