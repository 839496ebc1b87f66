#pragma once

#include "tool_runner.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tunnelyard {

// The text reported for a failed command: its standard error without surrounding white space, or
// "未知错误" when it wrote nothing at all.
QString reported_error_text(const QString& standard_error);

// The ID of the first line of `kubevpn status` output that names the environment (case-sensitive)
// and says, as a whole word in any letter case, "connected" or "running".
std::optional<QString> find_active_connection_id(const QString& status_output, const QString& env_name);

struct LookupResult {
    std::optional<QString> connection_id;
    QStringList log_lines;
};

// What the connection lookup of `env_name` makes of one run of `kubevpn status`.
LookupResult interpret_status_lookup(const ToolOutcome& outcome, const QString& env_name);

}  // namespace tunnelyard
