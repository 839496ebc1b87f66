#pragma once

#include <QPoint>
#include <QRect>

namespace tunnelyard {

// Where a 350 x 120 progress dialog goes: centred over the main window, whose screen position and
// size are `main_window`, halves rounded down; not kept inside the screen.
inline QPoint progress_dialog_position(const QRect& main_window) {
    return {main_window.x() + main_window.width() / 2 - 175, main_window.y() + main_window.height() / 2 - 60};
}

}  // namespace tunnelyard
