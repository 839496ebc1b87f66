#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace tunnelyard {

// What a progress dialog shows below its text.
enum class DialogBody {
    MovingBar,           // an indeterminate progress bar; the caller closes the dialog
    OkButton,            // "确定", and the dialog closes itself after 3000 ms
    NothingClosesItself  // no button; the dialog closes itself after 3000 ms
};

// Shows a modal 350 x 120 dialog owned by `owner`, centred over it, with `text` in Arial 10 points.
// The dialog deletes itself when closed. UI thread only.
QDialog* show_progress_dialog(QWidget* owner, const QString& title, const QString& text, DialogBody body);

}  // namespace tunnelyard
