// Running kubevpn, looking up an environment's connection and learning the state at start.
#include "app/tunnelyard_gui.h"
#include "connection/connection_lookup.h"

#include <exception>

namespace tunnelyard {

ToolOutcome TunnelyardGUI::run_kubevpn(const QStringList& arguments,
                                       std::chrono::milliseconds timeout) const {
    return run_tool({kubevpn_exe, arguments, program_files_path, timeout});
}

std::optional<QString> TunnelyardGUI::_get_kubevpn_connection_id(const QString& env_name) {
    try {
        // The tool's lines are logged here; an exception is logged and counts as having no
        // connection.
        const LookupResult result = interpret_status_lookup(
            run_kubevpn({QStringLiteral("status")}, settings.tool_timeouts.status), env_name);
        for (const QString& line : result.log_lines) log_message(line);
        return result.connection_id;
    } catch (const std::exception& error) {
        log_message(QStringLiteral("查询连接ID时出错: ") + QString::fromLocal8Bit(error.what()));
        return std::nullopt;
    }
}

void TunnelyardGUI::check_initial_connection_status() {
    try {
        log_message(QStringLiteral("正在检查VPN连接状态..."));
        // One status run per environment, so two environments run the tool twice, each bounded by
        // the status timeout.
        for (const QString& env_name : environments.keys()) {
            if (const std::optional<QString> id = _get_kubevpn_connection_id(env_name)) {
                log_message(QStringLiteral("发现 %1 环境活动连接: %2").arg(env_name, *id));
                set_connected(env_name, true);
                log_message(QStringLiteral("%1 环境VPN连接状态已恢复").arg(env_name));
            } else {
                log_message(QStringLiteral("未发现 %1 环境活动的VPN连接").arg(env_name));
                set_connected(env_name, false);
            }
        }
    } catch (const std::exception& error) {
        log_message(QStringLiteral("检查连接状态时出错: ") + QString::fromLocal8Bit(error.what()));
        // Anything thrown past the lookups leaves every environment marked not connected,
        // including those already found.
        for (const QString& env_name : environments.keys()) set_connected(env_name, false);
    }
    // The refresh is posted once, after either path, so the UI thread redraws the state just set.
    post([this] { update_all_connection_status(); });
}

}  // namespace tunnelyard
