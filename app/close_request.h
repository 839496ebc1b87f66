#pragma once

#include <functional>

class QWidget;

namespace tunnelyard {

// Sends every request to close `window` (the window manager's close button among them) to
// `handler` instead of closing the window; the handler decides whether and when it closes.
void bind_close_request(QWidget* window, std::function<void()> handler);

// Closes `window` for good, past the handler bound to it.
void close_window(QWidget* window);

}  // namespace tunnelyard
