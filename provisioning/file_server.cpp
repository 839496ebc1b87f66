// The file-server client as the application uses it: downloads with their log lines, and digests.
#include "app/tunnelyard_gui.h"
#include "provisioning/file_digest.h"
#include "provisioning/file_server_client.h"

namespace tunnelyard {

// Calls download_file with the CA bundle and silence limit from settings and logs one line per
// outcome. It returns true only for Completed, the only case in which local_path holds the new
// body.
bool TunnelyardGUI::download_cloud_config(const QString& config_name, const QString& cloud_url,
                                          const QString& local_path) {
    log_message(QStringLiteral("正在从云端下载 %1 配置文件...").arg(config_name));
    const DownloadOutcome outcome =
        download_file(QUrl(cloud_url), local_path, {settings.ca_bundle, settings.network_silence_limit});
    switch (outcome.kind) {
        case DownloadOutcome::Kind::Completed:
            log_message(QStringLiteral("%1 配置文件下载成功").arg(config_name));
            return true;
        case DownloadOutcome::Kind::RequestFailed:
            log_message(QStringLiteral("下载 %1 配置文件失败: %2").arg(config_name, outcome.error));
            return false;
        case DownloadOutcome::Kind::LocalFailed:
            log_message(QStringLiteral("下载 %1 配置文件时发生错误: %2").arg(config_name, outcome.error));
            return false;
    }
    // Reached only if kind holds a value outside the three enumerators.
    return false;
}

// A missing file gives no value; an unreadable one throws FileError, which sync_cloud_configs
// catches as std::exception.
std::optional<QString> TunnelyardGUI::get_file_hash(const QString& file_path) const {
    return md5_file_digest(file_path);
}

}  // namespace tunnelyard
