// Writing the update script and handing over to it.
#include "app/tunnelyard_gui.h"
#include "provisioning/file_operations.h"
#include "selfupdate/update_script.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tunnelyard {

// Writes the update script beside the running executable, naming the new and current app paths
// with native separators. Each failure is logged and ends the method.
void TunnelyardGUI::create_update_script(const QString& new_app_path, const QString& current_app_path) {
    const QString script =
        QDir(QFileInfo(running_executable()).absolutePath()).filePath(update_script_name(is_windows));
    const std::optional<QByteArray> content = encode_update_script(
        is_windows, update_script_lines(is_windows, QDir::toNativeSeparators(new_app_path),
                                        QDir::toNativeSeparators(current_app_path)));
    // No value means encode_update_script could not encode the lines; the log attributes this to
    // characters outside GBK.
    if (!content) {
        log_message(QStringLiteral("创建更新脚本失败: 路径中有 GBK 无法表示的字符"));
        return;
    }
    try {
        // The whole script or none under its name.
        write_file_atomically(script, *content);
    } catch (const FileError& error) {
        log_message(QStringLiteral("创建更新脚本失败: ") + error.description());
        return;
    }
    // On Linux the script gets mode rwxr-xr-x; if that fails, it counts as a failed creation.
    if (is_linux && !QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                       QFile::ExeOther)) {
        log_message(
            QStringLiteral("创建更新脚本失败: 无法设置 %1 的权限").arg(QDir::toNativeSeparators(script)));
        return;
    }
    log_message(QStringLiteral("更新脚本创建成功"));
}

// Starts the script written by create_update_script as a detached process, then exits. Any failure
// is logged, and the app keeps running.
void TunnelyardGUI::execute_update_and_exit() {
    const QString folder = QFileInfo(running_executable()).absolutePath();
    const QString script = QDir(folder).filePath(update_script_name(is_windows));
    if (!QFileInfo(script).isFile()) {
        log_message(QStringLiteral("更新脚本不存在"));
        return;
    }
    QProcess process;
    process.setWorkingDirectory(folder);
#ifdef Q_OS_WIN
    // cmd.exe /c with its window hidden; the member startDetached() honours the modifier.
    process.setProgram(QStringLiteral("cmd.exe"));
    process.setNativeArguments(windows_handover_arguments(QDir::toNativeSeparators(script)));
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->flags |= CREATE_NO_WINDOW;
        // Windows ignores CREATE_NO_WINDOW alongside CREATE_NEW_CONSOLE or DETACHED_PROCESS, so
        // both are cleared.
        arguments->flags &= ~DWORD(CREATE_NEW_CONSOLE | DETACHED_PROCESS);
        // No handles are inherited and no standard handles are passed, so the script holds none of
        // this process's handles.
        arguments->inheritHandles = false;
        arguments->startupInfo->dwFlags &= ~DWORD(STARTF_USESTDHANDLES);
    });
#else
    process.setProgram(QStringLiteral("/bin/bash"));
    process.setArguments({script});
#endif
    // startDetached lets the script keep running after this process exits.
    if (!process.startDetached()) {
        log_message(QStringLiteral("执行更新脚本失败: ") + process.errorString());
        return;
    }
    log_message(QStringLiteral("启动更新脚本，应用程序即将退出"));
    // Exit is requested only once the script has started.
    QCoreApplication::exit(0);
    close_main_window();
}

}  // namespace tunnelyard
