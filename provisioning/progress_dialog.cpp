/*
 * Builds, shows and returns a fixed 350 x 120 application-modal dialog with a top-centred label
 * and, chosen by DialogBody, an indeterminate bar, an OK button or nothing below it. The dialog is
 * a child of owner, is placed from owner's geometry by progress_dialog_position, and is deleted
 * when closed, so the returned pointer is valid only until then.
 */
#include "provisioning/progress_dialog.h"

#include "provisioning/dialog_position.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tunnelyard {

namespace {

constexpr int kSelfCloseMs = 3000;

// A widget with empty space around it, centred or stretched across the dialog.
QLayout* padded(QWidget* widget, const QMargins& padding, Qt::Alignment alignment = {}) {
    auto* box = new QHBoxLayout;
    box->setContentsMargins(padding);
    box->addWidget(widget, 0, alignment);
    return box;
}

}  // namespace

QDialog* show_progress_dialog(QWidget* owner, const QString& title, const QString& text, DialogBody body) {
    auto* dialog = new QDialog(owner);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setFixedSize(350, 120);
    dialog->setWindowModality(Qt::ApplicationModal);
    // owner must not be null, because its geometry is read here.
    dialog->move(progress_dialog_position(owner->geometry()));

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* label = new QLabel(text, dialog);
    QFont font(QStringLiteral("Arial"), 10);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->addLayout(padded(label, {0, 20, 0, 20}, Qt::AlignHCenter | Qt::AlignTop));

    switch (body) {
        case DialogBody::MovingBar: {
            auto* bar = new QProgressBar(dialog);
            // A range of 0 to 0 makes QProgressBar show a busy animation instead of a percentage.
            bar->setRange(0, 0);
            bar->setTextVisible(false);
            layout->addLayout(padded(bar, {20, 10, 20, 10}));
            break;
        }
        case DialogBody::OkButton: {
            auto* ok = new QPushButton(QStringLiteral("确定"), dialog);
            QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::close);
            layout->addLayout(padded(ok, {0, 10, 0, 10}, Qt::AlignHCenter));
            // The dialog is the timer's context, so if the button has already closed and deleted
            // the dialog, the pending close is dropped.
            QTimer::singleShot(kSelfCloseMs, dialog, &QDialog::close);
            break;
        }
        case DialogBody::NothingClosesItself:
            QTimer::singleShot(kSelfCloseMs, dialog, &QDialog::close);
            break;
    }
    // The stretch takes the leftover height, which keeps the label and body at the top.
    layout->addStretch(1);
    dialog->show();
    return dialog;
}

}  // namespace tunnelyard
