// How the start-up task, a worker, drives its progress dialogs on the UI thread.
#include "app/tunnelyard_gui.h"
#include "app/ui_dispatcher.h"
#include "provisioning/file_operations.h"

#include <QCoreApplication>
#include <QDialog>

#include <exception>
#include <stdexcept>

namespace tunnelyard {

// Runs step on the dispatcher's thread and waits for it to finish. A std::exception thrown there
// comes back as its message and is rethrown on the calling thread as std::runtime_error; an empty
// returned string means success.
void TunnelyardGUI::run_ui_step(const std::function<void()>& step) {
    const QString failure = ui_dispatcher->run_and_wait([&step]() -> QString {
        try {
            step();
            return {};
        } catch (const std::exception& error) {
            return QString::fromLocal8Bit(error.what());
        }
    });
    if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
}

void TunnelyardGUI::refresh_display() {
    // Lets the UI thread handle its pending events, so dialog changes are drawn before the worker
    // continues.
    run_ui_step([] { QCoreApplication::processEvents(); });
}

void TunnelyardGUI::close_held_dialog(QPointer<QDialog>& dialog) {
    run_ui_step([&dialog] {
        if (dialog) dialog->close();
        // The held pointer is cleared even when the dialog is already gone, so later calls find
        // nothing to close.
        dialog = nullptr;
    });
}

// Best-effort cleanup: each step's failure is swallowed on its own, so a failed file removal still
// lets the dialog close.
void TunnelyardGUI::clean_up_after_failure(const QString& temporary_file, QPointer<QDialog>& dialog) {
    try {
        remove_file_if_exists(temporary_file);
    } catch (const std::exception&) {
    }
    try {
        close_held_dialog(dialog);
    } catch (const std::exception&) {
    }
}

}  // namespace tunnelyard
