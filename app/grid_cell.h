#pragma once

#include <QMargins>

class QGridLayout;
class QPushButton;
class QWidget;

namespace tunnelyard {

// Which sides of its grid cell a widget is attached to; none leaves it at its natural size,
// centred in the cell.
enum Sticky : int { kNone = 0, kLeft = 1, kRight = 2, kTop = 4, kBottom = 8, kAll = 15 };

struct GridCell {
    int row = 0;
    int column = 0;
    int row_span = 1;
    int column_span = 1;
    int sticky = kNone;
    // Empty space outside the widget, in pixels.
    QMargins padding;
};

// Puts `widget` into `grid` at `cell`. The widget sits in a small box layout of its own, whose
// margins are the cell's padding.
void place_in_grid(QGridLayout* grid, QWidget* widget, const GridCell& cell);

// Fixes the button's width to hold `characters` digit zeros of its font, as text buttons are sized.
void set_width_in_characters(QPushButton* button, int characters);

}  // namespace tunnelyard
