/*
 * Applies a LabelState to a label: sets its text, and recolours only the WindowText role in a copy
 * of the label's palette before setting it back, leaving the other palette roles as they were.
 */
#include "app/show_label_state.h"

#include <QLabel>

namespace tunnelyard {

void show_label_state(QLabel* label, const LabelState& state) {
    label->setText(state.text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(state.colour));
    label->setPalette(palette);
}

}  // namespace tunnelyard
