/*
 * Turns the ToolOutcome of a kubevpn run into the log lines and flags that the connect, disconnect
 * and disconnect-all steps act on. Only a completed run with exit code 0 counts as success. A
 * nonzero exit reports the tool's standard error, and a timeout or a failure to run reports the
 * outcome's own error text. The functions keep no state and run no commands themselves.
 */
#include "operation_outcomes.h"

#include "connection_lookup.h"

namespace tunnelyard {

ConnectResult interpret_connect(const ToolOutcome& outcome, const QString& env_name) {
    ConnectResult result;
    // The switch covers all three Kind values with no default; result.connected stays false in
    // every case but a completed run that exited with 0.
    switch (outcome.kind) {
        case ToolOutcome::Kind::Completed:
            if (outcome.exit_code == 0) {
                result.log_lines << QStringLiteral("%1 环境VPN连接已成功建立").arg(env_name);
                result.connected = true;
            } else {
                result.log_lines << QStringLiteral("%1 连接失败: %2")
                                        .arg(env_name, reported_error_text(outcome.standard_error));
            }
            break;
        case ToolOutcome::Kind::TimedOut:
            result.log_lines << QStringLiteral("%1 连接超时，请检查网络连接和配置文件").arg(env_name);
            break;
        // FailedToRun also covers output that could not be decoded in the system encoding, since
        // run_tool reports that case this way.
        case ToolOutcome::Kind::FailedToRun:
            result.log_lines << QStringLiteral("%1 连接失败: %2").arg(env_name, outcome.error);
            break;
    }
    return result;
}

// A nonzero exit is worded only as a warning, since disconnect_environment marks the environment
// not connected whatever this returns.
QString describe_disconnect(const ToolOutcome& outcome, const QString& env_name) {
    if (outcome.kind != ToolOutcome::Kind::Completed)
        return QStringLiteral("%1 断开连接失败: %2").arg(env_name, outcome.error);
    if (outcome.exit_code == 0) return QStringLiteral("%1 环境VPN连接已成功断开").arg(env_name);
    return QStringLiteral("%1 断开连接警告: %2").arg(env_name, outcome.standard_error.trimmed());
}

DisconnectAllResult interpret_disconnect_all(const ToolOutcome& outcome) {
    DisconnectAllResult result;
    // A nonzero exit still counts as a run that happened, so it logs a warning and leaves
    // fall_back false; only a timeout or a failure to run falls back.
    if (outcome.kind == ToolOutcome::Kind::Completed) {
        if (outcome.exit_code == 0)
            result.log_lines << QStringLiteral("所有VPN连接已成功断开");
        else
            result.log_lines << QStringLiteral("断开所有连接警告: ") + outcome.standard_error.trimmed();
    } else {
        result.log_lines << QStringLiteral("断开所有连接失败: ") + outcome.error
                         << QStringLiteral("尝试逐个断开连接...");
        result.fall_back = true;
    }
    return result;
}

}  // namespace tunnelyard
