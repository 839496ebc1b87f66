// Connect-all and the disconnect-all step.
#include "app/tunnelyard_gui.h"
#include "connection/operation_outcomes.h"

#include <exception>
#include <thread>

namespace tunnelyard {

void TunnelyardGUI::connect_all_environments() {
    // Runs on a worker thread; the call returns at once.
    start_worker([this] { _connect_all_environments_background(); });
}

void TunnelyardGUI::disconnect_all_environments(std::function<void()> on_finished) {
    start_worker([this, on_finished = std::move(on_finished)] {
        _disconnect_all_environments_background();
        // Posted to the UI thread after the step ends, whether or not it fell back.
        if (on_finished) post(on_finished);
    });
}

void TunnelyardGUI::_connect_all_environments_background() {
    log_message(QStringLiteral("开始连接所有环境..."));
    // Connect-all has an order of its own, the reverse of the environment table's.
    const QStringList order{QStringLiteral("test03"), QStringLiteral("test02")};
    QStringList idle;
    {
        // The lock covers only the snapshot; connecting happens outside it, so an environment's
        // state can change between this check and its connect.
        const std::lock_guard lock(connections_lock);
        for (const QString& env_name : order) {
            const Connection& connection = connections.at(env_name);
            if (!connection.is_connected && !connection.connecting) idle << env_name;
        }
    }
    if (idle.isEmpty()) {
        log_message(QStringLiteral("所有环境已连接或正在连接中"));
        return;
    }
    for (const QString& env_name : idle) {
        log_message(QStringLiteral("正在连接 %1 环境...").arg(env_name));
        try {
            connect_environment(env_name);
        } catch (const std::exception& error) {
            log_message(
                QStringLiteral("%1 连接失败: %2").arg(env_name, QString::fromLocal8Bit(error.what())));
            // After a failed connect the pause is skipped and the next environment starts at once.
            continue;
        }
        std::this_thread::sleep_for(settings.tool_timeouts.connect_all_pause);
    }
    log_message(QStringLiteral("所有环境连接操作完成"));
}

void TunnelyardGUI::_disconnect_all_environments_background() {
    log_message(QStringLiteral("开始断开所有环境连接..."));
    DisconnectAllResult result;
    try {
        // An exception from running the tool or reading its result gets the same per-environment
        // fallback as a result that asks for one.
        result = interpret_disconnect_all(run_kubevpn({QStringLiteral("disconnect"), QStringLiteral("--all")},
                                                      settings.tool_timeouts.disconnect_all));
    } catch (const std::exception& error) {
        result.log_lines = {QStringLiteral("断开所有连接失败: ") + QString::fromLocal8Bit(error.what()),
                            QStringLiteral("尝试逐个断开连接...")};
        result.fall_back = true;
    }
    for (const QString& line : result.log_lines) log_message(line);
    if (!result.fall_back) {
        // Success marks every environment disconnected without asking the tool for its status
        // again.
        for (const QString& env_name : environments.keys()) set_connected(env_name, false);
        post([this] { update_all_connection_status(); });
        return;
    }
    // Fallback: disconnects only the environments marked connected, one after another; unlike the
    // success path, no refresh is posted here.
    for (const QString& env_name : environments.keys()) {
        bool connected = false;
        {
            const std::lock_guard lock(connections_lock);
            connected = connections.at(env_name).is_connected;
        }
        if (connected) disconnect_environment(env_name);
    }
}

}  // namespace tunnelyard
