#pragma once

#include <functional>

class QWidget;

namespace tunnelyard {

// Sends the window manager's close request for `window` to `handler` instead of closing the
// window; the handler decides whether and when the window closes (through QWidget::close(), which
// is not a request from the window manager and goes through).
void bind_close_request(QWidget* window, std::function<void()> handler);

}  // namespace tunnelyard
