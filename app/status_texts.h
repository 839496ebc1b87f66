#pragma once

#include <QString>

namespace tunnelyard {

// A label's text and its colour name ("green" or "red").
struct LabelState {
    QString text;
    QString colour;
};

// The status label of an environment row, and the text of its button.
LabelState connection_label_state(bool is_connected);
QString connection_button_text(bool is_connected);

// A line of the file-status panel: "{name}: ✓ 存在" in green or "{name}: ✗ 缺失" in red.
LabelState file_label_state(const QString& name, bool exists);

}  // namespace tunnelyard
