/*
 * Works out which start-up step a killed run was in from what the run left behind. Leftover
 * temporary files in the program or executable folder are checked first, since each one exists
 * only while its step runs. Failing that, the activity log is searched for milestone lines, latest
 * first. When neither gives an answer, the run is taken to have died before the start-up task.
 */
#include "kill_phase.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QPair>

namespace tunnelyard::bench {

QString kill_phase(const QString& log, const QString& program_folder, const QString& executable_folder) {
    const QDir program(program_folder);
    const QDir executables(executable_folder);
    // A temporary file exists only while its step runs (or when a kill interrupted that step).
    if (program.exists("kubevpn_linux.part")) return QStringLiteral("tool copy");
    if (executables.exists("Tunnelyard_Manager_new.part")) return QStringLiteral("update download");
    if (executables.exists("update.sh.part")) return QStringLiteral("update-script write");
    // Within each file the ".tmp.part" test comes before the ".tmp" test. config_test02 is checked
    // before config_test03, so when both leave files the first one wins.
    for (const char* file : {"config_test02", "config_test03"}) {
        const QString name = QString::fromLatin1(file);
        if (program.exists(name + ".tmp.part")) return QStringLiteral("sync: downloading ") + name;
        // A ".tmp" with no ".part" means the download finished and the file was waiting to be
        // compared or replaced.
        if (program.exists(name + ".tmp")) return QStringLiteral("sync: comparing/replacing ") + name;
    }
    // Otherwise the last milestone the log reached, latest first.
    const QList<QPair<QString, QString>> milestones{
        {QStringLiteral("启动更新脚本"), QStringLiteral("hand-over")},
        {QStringLiteral("test03 环境活动"), QStringLiteral("idle, waiting for the hand-over")},
        {QStringLiteral("正在检查VPN连接状态..."), QStringLiteral("start-up recovery (kubevpn status)")},
        {QStringLiteral("云端配置文件同步完成"),
         QStringLiteral("after the sync (missing files, file status)")},
        {QStringLiteral("更新脚本创建成功"), QStringLiteral("sync: between steps (dialogs, digests)")},
        {QStringLiteral("发现应用程序更新"), QStringLiteral("update: verifying the signature")},
        {QStringLiteral("正在检查应用程序更新..."), QStringLiteral("update: before or after the download")},
        {QStringLiteral("正在复制 kubevpn.exe"), QStringLiteral("tool copy")},
        {QStringLiteral("正在检查和复制必需文件..."), QStringLiteral("provisioning: checking files")},
    };
    // The first matching line wins, so the list must stay ordered latest first; a log holding both
    // the hand-over line and the provisioning line reports "hand-over".
    for (const auto& [line, phase] : milestones)
        if (log.contains(line)) return phase;
    // Reached on an empty log with no temporary files.
    return QStringLiteral("before the start-up task");
}

}  // namespace tunnelyard::bench
