#pragma once

#include "tool_runner.h"

#include <QString>
#include <QStringList>

namespace tunnelyard {

// What a connect operation makes of its run of `kubevpn connect`.
struct ConnectResult {
    QStringList log_lines;
    bool connected = false;  // the environment is now marked connected, and the display refreshed
};
ConnectResult interpret_connect(const ToolOutcome& outcome, const QString& env_name);

// The log line for a run of `kubevpn disconnect ID`; a timeout or a failure to run is the
// operation's failure, reported as "{env} 断开连接失败: {error}".
QString describe_disconnect(const ToolOutcome& outcome, const QString& env_name);

// What the disconnect-all step makes of its run of `kubevpn disconnect --all`.
struct DisconnectAllResult {
    QStringList log_lines;
    bool fall_back = false;  // the command did not complete: disconnect one environment at a time
};
DisconnectAllResult interpret_disconnect_all(const ToolOutcome& outcome);

}  // namespace tunnelyard
