#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tunnelyard {

// The lines of the update script that copies `new_app_path` over `current_app_path` after the
// application has ended and starts it again: update.bat's 8 lines on Windows, update.sh's 11
// elsewhere. Paths go in unchanged, between the double quotes each line has for them.
QStringList update_script_lines(bool is_windows, const QString& new_app_path,
                                const QString& current_app_path);

// The script's bytes: GBK with CR LF on Windows, UTF-8 with LF elsewhere, every line ended. No
// value when a character cannot be written in the encoding.
std::optional<QByteArray> encode_update_script(bool is_windows, const QStringList& lines);

// The script's file name for the platform.
QString update_script_name(bool is_windows);

// What the Windows hand-over passes to cmd.exe: run the script and end, with the quotes that cmd's
// rule for /c strips.
QString windows_handover_arguments(const QString& script_path);

}  // namespace tunnelyard
