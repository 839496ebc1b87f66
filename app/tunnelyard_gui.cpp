/*
 * Sets up the main window and the application's shared state, then hands the slow start-up work to
 * a detached worker thread. The constructor reads the platform profile, fills the fixed table of
 * the two environments, and derives each resource path from the resource folder. It then creates
 * one connection entry per environment and builds the file-server URL of each kubeconfig. After
 * that it builds the widgets and runs the privilege check. Connection flags change only under
 * connections_lock, and the worker count only under workers_lock_.
 */
#include "app/tunnelyard_gui.h"

#include "app/close_request.h"
#include "app/platform_profile.h"
#include "app/ui_dispatcher.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#ifdef Q_OS_WIN
#include <shlobj.h>
#else
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace tunnelyard {

TunnelyardGUI::TunnelyardGUI(QWidget* root_window, Settings app_settings)
    : root(root_window), settings(std::move(app_settings)), ui_dispatcher(new UiDispatcher(root_window)) {
    root->setWindowTitle(QStringLiteral("Tunnelyard 连接管理器"));
    root->setFixedSize(400, 300);

    const PlatformProfile profile = platform_profile_for(current_os_name(), QDir::homePath());
    is_windows = profile.is_windows;
    is_linux = profile.is_linux;
    program_files_path = profile.program_files_path;
    kubevpn_exe_name = profile.kubevpn_exe_name;
    kubevpn_exe = QDir(program_files_path).filePath(kubevpn_exe_name);

    environments.insert(QStringLiteral("test02"), {QStringLiteral("config_test02"), QStringLiteral("test")});
    environments.insert(QStringLiteral("test03"), {QStringLiteral("config_test03"), QStringLiteral("test")});

    // This call may point resource_folder at a private folder, so it has to run before any
    // resource path is built from that folder.
    locate_packaged_resources();
    source_kubevpn = get_resource_path(kubevpn_exe_name);
    for (const auto& [env_name, environment] : environments)
        source_configs.insert(env_name, get_resource_path(environment.config_file));

    ensure_directory_exists();

    // set_connected and set_busy look entries up with at(), so they depend on each environment
    // having its entry here.
    for (const auto& [env_name, environment] : environments) connections.insert(env_name, Connection{});
    for (const QString& file_name : {QStringLiteral("config_test02"), QStringLiteral("config_test03")})
        cloud_configs.insert(file_name, settings.file_server_url + QStringLiteral("/logfile/") + file_name);

    setup_ui();
    check_admin_privileges();
    start_worker([this] { _initialize_background_tasks(); });
}

QString TunnelyardGUI::get_resource_path(const QString& relative_path) const {
    return QDir(resource_folder).filePath(relative_path);
}

void TunnelyardGUI::ensure_directory_exists() {
    std::error_code error;
    // The error_code overload is used so that a failure is reported through `error` rather than
    // thrown.
    std::filesystem::create_directories(program_files_path.toStdU16String(), error);
    // Denied permission is the ordinary case for a user without rights to the program folder; the
    // privilege check and provisioning tell the user about it.
    if (!error || error == std::errc::permission_denied) return;
    log_message(
        QStringLiteral("错误: 无法创建程序目录 %1: %2")
            .arg(QDir::toNativeSeparators(program_files_path), QString::fromLocal8Bit(error.message())));
}

void TunnelyardGUI::check_admin_privileges() {
#ifdef Q_OS_WIN
    if (!IsUserAnAdmin())
        log_message(QStringLiteral("警告: 建议以管理员身份运行程序以确保文件下载到Program Files目录"));
#else
    // This checks the folder that would contain the program folder, because the program folder
    // itself may not exist yet.
    const QByteArray parent = QFile::encodeName(QFileInfo(program_files_path).absolutePath());
    if (::access(parent.constData(), W_OK) == 0) return;
    // errno is saved at once, so that the log_message calls below cannot change the value being
    // reported.
    const int error = errno;
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
        case ENOENT:
        case ENOTDIR:
            log_message(QStringLiteral("警告: 可能需要sudo权限来创建和写入目录"));
            break;
        default:
            log_message(QStringLiteral("无法检查权限: ") + QString::fromLocal8Bit(std::strerror(error)));
    }
#endif
}

void TunnelyardGUI::_initialize_background_tasks() {
    // These steps run in order on one worker: unpacking must finish before anything is copied, and
    // both must finish before the connection status is checked.
    unpack_packaged_resources();
    copy_files_to_program_files();
    check_initial_connection_status();
}

void TunnelyardGUI::close_main_window() {
    close_window(root);
}

bool TunnelyardGUI::set_connected(const QString& env_name, bool connected) {
    const std::lock_guard lock(connections_lock);
    // The call returns the previous flag. For example, marking a connected environment false
    // returns true, so the caller can see that the state changed.
    return std::exchange(connections.at(env_name).is_connected, connected);
}

void TunnelyardGUI::set_busy(const QString& env_name, bool busy) {
    const std::lock_guard lock(connections_lock);
    connections.at(env_name).connecting = busy;
}

void TunnelyardGUI::post(std::function<void()> fn) {
    ui_dispatcher->post(std::move(fn));
}

int TunnelyardGUI::running_workers() const {
    const std::lock_guard lock(workers_lock_);
    return running_workers_;
}

void TunnelyardGUI::start_worker(std::function<void()> work) {
    {
        const std::lock_guard lock(workers_lock_);
        // The count is raised before the thread starts. This way running_workers() cannot report
        // zero during the gap between this call and the start of the thread.
        ++running_workers_;
    }
    std::thread([this, work = std::move(work)] {
        // Each operation reports its own failures; nothing may escape the thread.
        try {
            work();
        } catch (...) {
        }
        // The count drops even when the work throws. So a count of zero means that every started
        // worker has ended.
        const std::lock_guard lock(workers_lock_);
        --running_workers_;
    }).detach();
}

}  // namespace tunnelyard
