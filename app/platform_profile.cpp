/*
 * Turns a system name and a home directory into the installation folder and the kubevpn executable
 * name. Only "Windows" gets the fixed Program Files folder and the .exe name; every other name,
 * "Linux" included, gets a Tunnelyard folder under home_path and the Linux executable name.
 * current_os_name supplies the name, fixed at compile time on Windows and Linux.
 */
#include "platform_profile.h"

#include <QDir>
#include <QSysInfo>

namespace tunnelyard {

PlatformProfile platform_profile_for(const QString& os_name, const QString& home_path) {
    PlatformProfile profile;
    // The comparisons are exact and case-sensitive: "windows" sets neither flag.
    profile.is_windows = os_name == u"Windows";
    profile.is_linux = os_name == u"Linux";
    if (profile.is_windows) {
        profile.program_files_path = QStringLiteral("C:/Program Files/Tunnelyard");
        profile.kubevpn_exe_name = QStringLiteral("kubevpn.exe");
    } else {
        // For home "/home/a" this gives "/home/a/Tunnelyard".
        profile.program_files_path = QDir(home_path).filePath(QStringLiteral("Tunnelyard"));
        profile.kubevpn_exe_name = QStringLiteral("kubevpn_linux");
    }
    return profile;
}

QString current_os_name() {
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    // Other kernels report themselves as e.g. "darwin" or "freebsd": capitalise like the others.
    QString name = QSysInfo::kernelType();
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    return name;
#endif
}

}  // namespace tunnelyard
