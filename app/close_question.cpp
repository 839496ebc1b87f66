/*
 * Builds the close-confirmation text as lines joined by newlines. The first line names the
 * connected environments, separated by the Chinese enumeration comma. A blank line, the question,
 * another blank line and one line per button follow.
 */
#include "app/close_question.h"

namespace tunnelyard {

QString close_question_text(const QStringList& connected_envs) {
    return QStringList{QStringLiteral("检测到以下环境的VPN连接正在运行：") + connected_envs.join(u'、'),
                       QString(),
                       QStringLiteral("是否断开所有连接后关闭程序？"),
                       QString(),
                       QStringLiteral("选择'是'：断开所有连接并关闭"),
                       QStringLiteral("选择'否'：保持连接并关闭"),
                       QStringLiteral("选择'取消'：不关闭程序")}
        .join(u'\n');
}

}  // namespace tunnelyard
