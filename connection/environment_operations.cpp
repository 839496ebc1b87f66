// Connecting and disconnecting one environment, and the environment button's toggle.
#include "app/tunnelyard_gui.h"
#include "connection/operation_outcomes.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace tunnelyard {

void TunnelyardGUI::toggle_env_connection(const QString& env_name) {
    bool busy = false;
    bool was_connected = false;
    {
        const std::lock_guard lock(connections_lock);
        Connection& connection = connections.at(env_name);
        busy = connection.connecting;
        if (!busy) {
            connection.connecting = true;
            was_connected = connection.is_connected;
        }
    }
    if (busy) {
        log_message(QStringLiteral("%1 环境正在进行连接操作，请稍候...").arg(env_name));
        return;
    }
    start_worker([this, env_name, was_connected] {
        if (was_connected)
            disconnect_environment(env_name);
        else
            connect_environment(env_name);
    });
}

void TunnelyardGUI::connect_environment(const QString& env_name) {
    set_busy(env_name, true);
    try {
        const Environment& environment = environments.at(env_name);
        const QString kubeconfig = QDir(program_files_path).filePath(environment.config_file);
        if (!QFileInfo::exists(kubevpn_exe)) {
            log_message(QStringLiteral("错误: kubevpn.exe 文件不存在，无法连接 %1").arg(env_name));
        } else if (!QFileInfo::exists(kubeconfig)) {
            log_message(
                QStringLiteral("错误: %1 文件不存在，无法连接 %2").arg(environment.config_file, env_name));
        } else {
            log_message(QStringLiteral("正在建立 %1 环境的VPN连接...").arg(env_name));
            const ToolOutcome outcome =
                run_kubevpn({QStringLiteral("connect"), QStringLiteral("--kubeconfig"), kubeconfig,
                             QStringLiteral("--namespace"), environment.namespace_, QStringLiteral("--lite")},
                            settings.tool_timeouts.connect);
            const ConnectResult result = interpret_connect(outcome, env_name);
            for (const QString& line : result.log_lines) log_message(line);
            // A failure posts a refresh only when it clears a flag set meanwhile (connect-all reaching
            // an environment connected since it drew up its list), which the row shows as connected.
            const bool was_connected = set_connected(env_name, result.connected);
            if (result.connected || was_connected) post([this] { update_all_connection_status(); });
        }
    } catch (const std::exception& error) {
        log_message(QStringLiteral("%1 连接失败: %2").arg(env_name, QString::fromLocal8Bit(error.what())));
        if (set_connected(env_name, false)) post([this] { update_all_connection_status(); });
    }
    set_busy(env_name, false);
}

void TunnelyardGUI::disconnect_environment(const QString& env_name) {
    set_busy(env_name, true);
    try {
        log_message(QStringLiteral("正在断开 %1 环境的VPN连接...").arg(env_name));
        if (const std::optional<QString> id = _get_kubevpn_connection_id(env_name)) {
            log_message(QStringLiteral("找到 %1 连接ID: %2，正在断开...").arg(env_name, *id));
            const ToolOutcome outcome =
                run_kubevpn({QStringLiteral("disconnect"), *id}, settings.tool_timeouts.disconnect);
            log_message(describe_disconnect(outcome, env_name));
        } else {
            log_message(QStringLiteral("未找到 %1 环境的活动连接ID").arg(env_name));
        }
    } catch (const std::exception& error) {
        log_message(
            QStringLiteral("%1 断开连接失败: %2").arg(env_name, QString::fromLocal8Bit(error.what())));
    }
    // Whatever the tool said or did, the environment ends marked not connected.
    set_connected(env_name, false);
    post([this] { update_all_connection_status(); });
    set_busy(env_name, false);
}

}  // namespace tunnelyard
