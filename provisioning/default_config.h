#pragma once

#include <QByteArray>
#include <QString>

namespace tunnelyard {

// A kubeconfig file for an environment whose real one could be neither downloaded nor copied: valid
// and empty, saying what to do about it.
QByteArray default_kubeconfig(const QString& env_name);

}  // namespace tunnelyard
