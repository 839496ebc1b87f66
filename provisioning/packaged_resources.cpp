// The resources a packaged build carries inside its executable.
#include "app/tunnelyard_gui.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace tunnelyard {

void TunnelyardGUI::locate_packaged_resources() {
    resource_folder = QDir::currentPath();
    const QString executable = running_executable();
    std::optional<QList<BundledFile>> files = read_resource_bundle(executable);
    if (!files) return;
    // Readable by this user only; the application removes it when it ends.
    QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("tunnelyard-resources-XXXXXX")));
    if (!folder.isValid()) {
        log_message(QStringLiteral("错误: 无法创建资源目录: ") + folder.errorString());
        return;
    }
    folder.setAutoRemove(false);
    resource_folder = folder.path();
    bundled_files_ = std::move(*files);
    bundle_executable_ = executable;
}

void TunnelyardGUI::unpack_packaged_resources() {
    for (const BundledFile& file : bundled_files_) {
        // Only what provisioning will copy: a resource whose file the program folder lacks.
        QString target;
        if (file.name == kubevpn_exe_name) target = kubevpn_exe;
        for (const auto& [env_name, environment] : environments) {
            if (file.name == environment.config_file)
                target = QDir(program_files_path).filePath(environment.config_file);
        }
        if (target.isEmpty() || QFileInfo::exists(target)) continue;
        const QString error = extract_bundled_file(bundle_executable_, file, get_resource_path(file.name));
        if (!error.isEmpty())
            log_message(QStringLiteral("错误: 无法解压程序资源 %1: %2").arg(file.name, error));
    }
}

void TunnelyardGUI::remove_unpacked_resources() {
    if (!bundle_executable_.isEmpty()) QDir(resource_folder).removeRecursively();
}

}  // namespace tunnelyard
