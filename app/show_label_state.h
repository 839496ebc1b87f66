#pragma once

#include "app/status_texts.h"

class QLabel;

namespace tunnelyard {

// Gives the label the state's text, in the state's colour.
void show_label_state(QLabel* label, const LabelState& state);

}  // namespace tunnelyard
