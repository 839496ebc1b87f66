/*
 * Builds the placeholder kubeconfig as UTF-8 bytes: two YAML comment lines naming the environment
 * in both %1 places, then a Config with empty cluster, context and user lists.
 */
#include "provisioning/default_config.h"

namespace tunnelyard {

QByteArray default_kubeconfig(const QString& env_name) {
    return QStringLiteral(
               "# Tunnelyard 创建的 %1 环境默认配置文件：它不含任何集群，无法用于连接。\n"
               "# 请向管理员获取 %1 环境的 kubeconfig 文件并替换本文件。\n"
               "apiVersion: v1\n"
               "kind: Config\n"
               "clusters: []\n"
               "contexts: []\n"
               "users: []\n"
               "current-context: \"\"\n")
        .arg(env_name)
        .toUtf8();
}

}  // namespace tunnelyard
