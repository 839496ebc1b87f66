// The update check: the file server's build against the running executable, with its dialog.
#include "app/tunnelyard_gui.h"
#include "provisioning/file_operations.h"
#include "provisioning/progress_dialog.h"
#include "selfupdate/build_signature.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <exception>

namespace tunnelyard {

// Uses the configured executable_path when it is set, otherwise the path Qt reports for the
// running binary. The update overwrites whichever path this returns, and that file's build number
// goes into the signature check.
QString TunnelyardGUI::running_executable() const {
    return settings.executable_path.isEmpty() ? QCoreApplication::applicationFilePath()
                                              : settings.executable_path;
}

// The caller keeps the checking and updating dialogs so that it can close them later. The function
// returns nullptr only for a value outside the three handled states.
QDialog* TunnelyardGUI::show_update_progress_dialog(const QString& app_name, UpdateDialogState action) {
    const QString title = QStringLiteral("应用程序更新");
    switch (action) {
        case UpdateDialogState::checking:
            return show_progress_dialog(root, title, QStringLiteral("正在检查 %1 更新...").arg(app_name),
                                        DialogBody::MovingBar);
        case UpdateDialogState::updating:
            return show_progress_dialog(root, title, QStringLiteral("正在更新 %1，请稍候...").arg(app_name),
                                        DialogBody::MovingBar);
        case UpdateDialogState::completed:
            return show_progress_dialog(root, title,
                                        QStringLiteral("%1 更新完成！\n应用程序将在3秒后重启").arg(app_name),
                                        DialogBody::NothingClosesItself);
    }
    return nullptr;
}

// The check downloads the server's build next to the executable under a _new name and compares
// digests, stopping if they match. On a mismatch it verifies the download against
// update_public_key and the running build number, writes the update script, and hands over through
// execute_update_and_exit after 3000 ms. Each early return removes the download and closes the
// held dialog first.
void TunnelyardGUI::check_and_update_application() {
    const QString app_name = QStringLiteral("应用程序");
    log_message(QStringLiteral("正在检查应用程序更新..."));
    const QString executable = running_executable();
    const QString executable_folder = QFileInfo(executable).absolutePath();
    const QString downloaded_build = QDir(executable_folder)
                                         .filePath(is_windows ? QStringLiteral("Tunnelyard_Manager_new.exe")
                                                              : QStringLiteral("Tunnelyard_Manager_new"));
    const QString build_url =
        settings.file_server_url + (is_windows ? QStringLiteral("/logfile/Tunnelyard_Manager.exe")
                                               : QStringLiteral("/logfile/Tunnelyard_Manager"));
    // A build that runs under the download's own name must not be downloaded into or deleted.
    if (QFileInfo(executable).absoluteFilePath() == QFileInfo(downloaded_build).absoluteFilePath()) {
        log_message(QStringLiteral("检查应用程序更新失败"));
        return;
    }

    // The held `checking` or `updating` dialog; touched on the UI thread only.
    QPointer<QDialog> progress;
    // The assignment happens inside run_ui_step, keeping progress on the UI thread. Because
    // progress is a QPointer, it reads null once its dialog has been destroyed.
    const auto show_progress = [&](UpdateDialogState state) {
        run_ui_step([&] { progress = show_update_progress_dialog(app_name, state); });
        refresh_display();
    };
    try {
        show_progress(UpdateDialogState::checking);
        if (!download_cloud_config(app_name, build_url, downloaded_build)) {
            // The download may have left a partial file, so it is removed before returning.
            remove_file_if_exists(downloaded_build);
            close_held_dialog(progress);
            log_message(QStringLiteral("检查应用程序更新失败"));
            return;
        }
        // Both digests are optionals. They compare equal when both hold the same text, or when
        // both are absent.
        const std::optional<QString> remote_digest = get_file_hash(downloaded_build);
        const std::optional<QString> local_digest = get_file_hash(executable);
        // The checking dialog is closed before either branch, so at most one held dialog exists at
        // a time.
        close_held_dialog(progress);
        if (remote_digest == local_digest) {
            log_message(QStringLiteral("应用程序已是最新版本"));
            remove_file_if_exists(downloaded_build);
            return;
        }

        log_message(QStringLiteral("发现应用程序更新，正在更新..."));
        show_progress(UpdateDialogState::updating);
        // A key that fails to parse is passed on as an empty QByteArray, and verify_build decides
        // what that means.
        const std::optional<QByteArray> public_key = parse_public_key(settings.update_public_key);
        const VerifyResult verdict = verify_build(downloaded_build, public_key.value_or(QByteArray()),
                                                  is_windows ? BuildPlatform::Windows : BuildPlatform::Linux,
                                                  build_number_of(executable));
        if (!verdict.accepted) {
            remove_file_if_exists(downloaded_build);
            close_held_dialog(progress);
            log_message(QStringLiteral("检查应用程序更新失败"));
            return;
        }
        create_update_script(downloaded_build, executable);
        close_held_dialog(progress);
        // The completed dialog is not stored in progress, so neither close_held_dialog nor the
        // catch block touches it.
        run_ui_step([&] {
            show_update_progress_dialog(app_name, UpdateDialogState::completed);
            // Set right after the dialog's own timer, so the dialog closes first.
            QTimer::singleShot(3000, root, [this] { execute_update_and_exit(); });
        });
    } catch (const std::exception& error) {
        log_message(QStringLiteral("检查应用程序更新时发生错误: ") + QString::fromLocal8Bit(error.what()));
        // Receives the download path and whichever dialog progress still holds, or null if none
        // was shown.
        clean_up_after_failure(downloaded_build, progress);
    }
}

}  // namespace tunnelyard
