// Bringing the kubeconfig files up to date from the file server, with the sync dialog.
#include "app/tunnelyard_gui.h"
#include "provisioning/file_operations.h"
#include "provisioning/progress_dialog.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <exception>

namespace tunnelyard {

// Each state shows the same title with its own message; downloading gets a moving bar, while the
// two end states get an OK button. Only the downloading dialog's pointer is kept by the caller.
QDialog* TunnelyardGUI::show_sync_progress_dialog(const QString& config_name, SyncDialogState action) {
    switch (action) {
        case SyncDialogState::downloading:
            return show_progress_dialog(root, QStringLiteral("配置文件同步"),
                                        QStringLiteral("正在同步 %1 配置文件...").arg(config_name),
                                        DialogBody::MovingBar);
        case SyncDialogState::completed:
            return show_progress_dialog(root, QStringLiteral("配置文件同步"),
                                        QStringLiteral("%1 配置文件同步完成！").arg(config_name),
                                        DialogBody::OkButton);
        case SyncDialogState::failed:
            return show_progress_dialog(root, QStringLiteral("配置文件同步"),
                                        QStringLiteral("%1 配置文件同步失败").arg(config_name),
                                        DialogBody::OkButton);
    }
    // Reached only for a value outside the three enumerators; the caller then gets nullptr.
    return nullptr;
}

// First runs check_and_update_application, then handles each (file name, URL) pair of
// cloud_configs on its own. The download goes to a .tmp file beside the local one. The local file
// is replaced only when the MD5 digests differ, and an exception for one file is logged while the
// loop moves on to the next.
void TunnelyardGUI::sync_cloud_configs() {
    log_message(QStringLiteral("开始同步云端配置文件..."));
    check_and_update_application();
    for (const auto& entry : cloud_configs) {
        // Plain references, not a structured binding: clang before 16 cannot capture one.
        const QString& file_name = entry.first;
        const QString& url = entry.second;
        const QString local_file = QDir(program_files_path).filePath(file_name);
        // download_file streams into partial_file_name of this path, so for "dev.yaml" the bytes
        // go to "dev.yaml.tmp.part" and are renamed to "dev.yaml.tmp" once complete.
        const QString temporary_file = local_file + QStringLiteral(".tmp");
        // The held `downloading` dialog; touched on the UI thread only.
        QPointer<QDialog> progress;
        bool show_failed = false;
        try {
            run_ui_step(
                [&] { progress = show_sync_progress_dialog(file_name, SyncDialogState::downloading); });
            refresh_display();
            if (download_cloud_config(file_name, url, temporary_file)) {
                const std::optional<QString> remote_digest = get_file_hash(temporary_file);
                const bool local_exists = QFileInfo::exists(local_file);
                // With no local file, local_digest holds no value, so the digest of the download
                // differs from it and the file is created.
                const std::optional<QString> local_digest =
                    local_exists ? get_file_hash(local_file) : std::optional<QString>();
                // The downloading dialog is closed before either result is logged or the completed
                // dialog is shown.
                close_held_dialog(progress);
                if (remote_digest != local_digest) {
                    log_message(local_exists
                                    ? QStringLiteral("%1 文件已更新，正在替换本地文件...").arg(file_name)
                                    : QStringLiteral("%1 本地文件不存在，正在创建...").arg(file_name));
                    // The rename puts the whole new file in place in one step, so the local file
                    // never holds a partial copy.
                    replace_file(temporary_file, local_file);
                    log_message(QStringLiteral("%1 同步完成").arg(file_name));
                    run_ui_step([&] { show_sync_progress_dialog(file_name, SyncDialogState::completed); });
                } else {
                    log_message(QStringLiteral("%1 文件与云端一致，无需更新").arg(file_name));
                    // Identical content leaves the local file untouched and only drops the
                    // download.
                    remove_file_if_exists(temporary_file);
                }
            } else {
                // The download wrote nothing at this name, so this only removes a .tmp file that
                // was already there.
                remove_file_if_exists(temporary_file);
                close_held_dialog(progress);
                run_ui_step([&] { show_sync_progress_dialog(file_name, SyncDialogState::failed); });
            }
        } catch (const std::exception& error) {
            log_message(QStringLiteral("同步 %1 时发生错误: %2")
                            .arg(file_name, QString::fromLocal8Bit(error.what())));
            clean_up_after_failure(temporary_file, progress);
            show_failed = true;
        }
        // Outside the guard: a failure to show it leaves the sync.
        if (show_failed) run_ui_step([&] { show_sync_progress_dialog(file_name, SyncDialogState::failed); });
    }
    log_message(QStringLiteral("云端配置文件同步完成"));
}

}  // namespace tunnelyard
