// Filling the program folder at start: the tool, the kubeconfig sync, and what is still missing.
#include "app/show_label_state.h"
#include "app/tunnelyard_gui.h"
#include "provisioning/default_config.h"
#include "provisioning/file_operations.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace tunnelyard {

// Runs every provisioning step directly on the calling thread.
void TunnelyardGUI::copy_files_to_program_files() {
    _copy_files_thread();
}

void TunnelyardGUI::_copy_files_thread() {
    log_message(QStringLiteral("正在检查和复制必需文件..."));
    try {
        // Copies the tool only when the target is missing and a source exists; an existing copy is
        // never overwritten.
        if (!QFileInfo::exists(kubevpn_exe) && QFileInfo::exists(source_kubevpn)) {
            log_message(QStringLiteral("正在复制 kubevpn.exe 到 Program Files..."));
            copy_file_atomically(source_kubevpn, kubevpn_exe);
            log_message(QStringLiteral("kubevpn.exe 复制完成"));
        }

        // Captured by value, so the posted callback shows the state as it was checked here.
        const bool tool_present = QFileInfo::exists(kubevpn_exe);
        post([this, tool_present] {
            show_label_state(kubevpn_status, file_label_state(QStringLiteral("kubevpn.exe"), tool_present));
        });
        if (!tool_present) log_message(QStringLiteral("错误: 无法找到或复制 kubevpn.exe"));

        sync_cloud_configs();

        // For each environment with a source, an existing target is kept; otherwise the source is
        // copied, and if there is no source a default kubeconfig is written. environments.at
        // throws for a name it lacks, and the std::exception handler logs that.
        for (const auto& [env_name, source] : source_configs) {
            const QString target = QDir(program_files_path).filePath(environments.at(env_name).config_file);
            if (QFileInfo::exists(target)) {
                log_message(QStringLiteral("%1 配置文件已存在").arg(env_name));
            } else if (QFileInfo::exists(source)) {
                log_message(QStringLiteral("正在复制 %1 配置文件到 Program Files...").arg(env_name));
                copy_file_atomically(source, target);
                log_message(QStringLiteral("%1 配置文件复制完成").arg(env_name));
            } else {
                log_message(QStringLiteral("源文件 %1 不存在，正在创建默认配置文件...")
                                .arg(QDir::toNativeSeparators(source)));
                create_default_config(target, env_name);
                log_message(QStringLiteral("%1 默认配置文件创建完成").arg(env_name));
            }
        }

        // Posted after every copy, so the status reflects the finished folder.
        post([this] { update_file_status(); });

        if (!QFileInfo::exists(kubevpn_exe)) log_message(QStringLiteral("错误: 无法找到或复制 kubevpn.exe"));
        // Checks every known environment, including ones without a source entry, and only logs a
        // warning for each config still missing.
        for (const auto& [env_name, environment] : environments) {
            if (!QFileInfo::exists(QDir(program_files_path).filePath(environment.config_file)))
                log_message(QStringLiteral("警告: %1 文件不存在，请手动创建").arg(environment.config_file));
        }
    } catch (const FileError& error) {
        // Any error stops the remaining steps. A denied permission gets advice to run as
        // administrator, and other file errors get their own description.
        if (error.permission_denied())
            log_message(QStringLiteral("错误: 权限不足，请以管理员身份运行程序"));
        else
            log_message(QStringLiteral("复制文件时出错: ") + error.description());
    } catch (const std::exception& error) {
        log_message(QStringLiteral("复制文件时出错: ") + QString::fromLocal8Bit(error.what()));
    }
}

// Writes default_kubeconfig's text for env_name through write_file_atomically; its errors reach
// the handlers in _copy_files_thread.
void TunnelyardGUI::create_default_config(const QString& target_config, const QString& env_name) {
    write_file_atomically(target_config, default_kubeconfig(env_name));
}

}  // namespace tunnelyard
