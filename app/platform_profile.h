#pragma once

#include <QString>

namespace tunnelyard {

// What differs between the systems the application runs on, fixed once at start.
struct PlatformProfile {
    bool is_windows = false;
    bool is_linux = false;
    QString program_files_path;
    QString kubevpn_exe_name;
};

// The profile for a system that reports its name as `os_name` ("Windows", "Linux", ...), with
// `home_path` standing for "~".
PlatformProfile platform_profile_for(const QString& os_name, const QString& home_path);

// The running system's name in the form platform_profile_for() expects.
QString current_os_name();

}  // namespace tunnelyard
