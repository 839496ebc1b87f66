#include "app/close_request.h"

#include <QEvent>
#include <QWidget>

namespace tunnelyard {

namespace {

class CloseRequestFilter : public QObject {
public:
    CloseRequestFilter(QWidget* window, std::function<void()> handler)
        : QObject(window), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only a close request from outside is spontaneous; the application's own close() is not.
        if (event->type() == QEvent::Close && event->spontaneous()) {
            event->ignore();
            handler_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> handler_;
};

}  // namespace

void bind_close_request(QWidget* window, std::function<void()> handler) {
    window->installEventFilter(new CloseRequestFilter(window, std::move(handler)));
}

}  // namespace tunnelyard
