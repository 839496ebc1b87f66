#pragma once

#include <QString>
#include <QStringList>

namespace tunnelyard {

// The message of the question asked when the window closes while environments are connected.
QString close_question_text(const QStringList& connected_envs);

}  // namespace tunnelyard
