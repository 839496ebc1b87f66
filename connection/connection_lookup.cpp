#include "connection_lookup.h"

#include <QRegularExpression>

namespace tunnelyard {

QString reported_error_text(const QString& standard_error) {
    if (standard_error.isEmpty()) return QStringLiteral("未知错误");
    return standard_error.trimmed();
}

std::optional<QString> find_active_connection_id(const QString& status_output, const QString& env_name) {
    // A whole word, so that "Disconnected" does not count as an active connection.
    static const QRegularExpression active_word(QStringLiteral("\\b(connected|running)\\b"),
                                                QRegularExpression::CaseInsensitiveOption);
    // Any Unicode white space, as trimmed() takes it, so that no ID holds a no-break space.
    static const QRegularExpression white_space(QStringLiteral("\\s+"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    const QStringList lines = status_output.split(u'\n');
    for (const QString& raw_line : lines) {
        const QString line = raw_line.trimmed();
        if (line.isEmpty()) continue;
        if (line.contains(env_name) && active_word.match(line).hasMatch())
            return line.split(white_space, Qt::SkipEmptyParts).first();
    }
    return std::nullopt;
}

LookupResult interpret_status_lookup(const ToolOutcome& outcome, const QString& env_name) {
    LookupResult result;
    switch (outcome.kind) {
        case ToolOutcome::Kind::Completed:
            if (outcome.exit_code == 0) {
                const QString output = outcome.standard_output.trimmed();
                if (!output.isEmpty()) result.log_lines << QStringLiteral("连接状态查询结果: ") + output;
                result.connection_id = find_active_connection_id(output, env_name);
            } else {
                const QString reported = reported_error_text(outcome.standard_error);
                // The tool says "no such file" when it has nothing to report on: not worth a line.
                if (!reported.toLower().contains(QStringLiteral("no such file")))
                    result.log_lines << QStringLiteral("查询连接状态失败: ") + reported;
            }
            break;
        case ToolOutcome::Kind::TimedOut:
            result.log_lines << QStringLiteral("查询连接状态超时");
            break;
        case ToolOutcome::Kind::FailedToRun:
            result.log_lines << QStringLiteral("查询连接ID时出错: ") + outcome.error;
            break;
    }
    return result;
}

}  // namespace tunnelyard
