/*
 * These functions build the self-update hand-over script and encode it for the platform.
 * update_script_lines produces the commands, encode_update_script turns them into file bytes,
 * update_script_name names the file, and windows_handover_arguments gives cmd.exe what it needs to
 * run the script. The script waits 2 seconds, copies the new build over the current one, deletes
 * the new copy, restarts the application and deletes itself.
 */
#include "selfupdate/update_script.h"

#include <QStringEncoder>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tunnelyard {

QStringList update_script_lines(bool is_windows, const QString& new_app_path,
                                const QString& current_app_path) {
    // The quotes keep paths with spaces as one argument; nothing inside a path is escaped.
    const QString quoted_new = u'"' + new_app_path + u'"';
    const QString quoted_current = u'"' + current_app_path + u'"';
    if (is_windows) {
        return {QStringLiteral("@echo off"),
                QStringLiteral("echo 正在更新应用程序..."),
                QStringLiteral("timeout /t 2 /nobreak >nul"),
                QStringLiteral("copy /Y ") + quoted_new + u' ' + quoted_current,
                QStringLiteral("if exist ") + quoted_new + QStringLiteral(" del ") + quoted_new,
                QStringLiteral("echo 更新完成，正在重启应用程序..."),
                QStringLiteral("start \"\" ") + quoted_current,
                QStringLiteral("if exist \"%~f0\" del \"%~f0\"")};
    }
    return {QStringLiteral("#!/bin/bash"),
            QStringLiteral("echo \"正在更新应用程序...\""),
            QStringLiteral("sleep 2"),
            QStringLiteral("cp ") + quoted_new + u' ' + quoted_current,
            QStringLiteral("chmod +x ") + quoted_current,
            QStringLiteral("if [ -f ") + quoted_new + QStringLiteral(" ]; then"),
            QStringLiteral("    rm ") + quoted_new,
            QStringLiteral("fi"),
            QStringLiteral("echo \"更新完成，正在重启应用程序...\""),
            quoted_current + QStringLiteral(" &"),
            QStringLiteral("rm \"$0\"")};
}

std::optional<QByteArray> encode_update_script(bool is_windows, const QStringList& lines) {
    // Elsewhere the script is UTF-8, and LF ends every line, including the last.
    if (!is_windows) return (lines.join(u'\n') + u'\n').toUtf8();
    const QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    QStringEncoder gbk("GBK");
    if (gbk.isValid()) {
        QByteArray bytes = gbk.encode(text);
        // Any character without a GBK form sets the error flag, so the caller gets no value rather
        // than a script with replacement characters.
        if (gbk.hasError()) return std::nullopt;
        return bytes;
    }
#ifdef Q_OS_WIN
    // A Qt without ICU knows no GBK by name; Windows' code page 936 is the same encoding.
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    BOOL lossy = FALSE;
    // The first call, with no buffer, returns the size needed; the second fills the buffer.
    // WC_NO_BEST_FIT_CHARS together with lossy catches characters that have no exact code page 936
    // form.
    const int size =
        WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide, int(text.size()), nullptr, 0, nullptr, &lossy);
    QByteArray bytes(size, Qt::Uninitialized);
    WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide, int(text.size()), bytes.data(), size, nullptr,
                        &lossy);
    // A size of 0 for non-empty text means the conversion itself failed.
    if (lossy || (size == 0 && !text.isEmpty())) return std::nullopt;
    return bytes;
#else
    return std::nullopt;
#endif
}

QString update_script_name(bool is_windows) {
    return is_windows ? QStringLiteral("update.bat") : QStringLiteral("update.sh");
}

QString windows_handover_arguments(const QString& script_path) {
    return QStringLiteral("/d /c \"\"") + script_path + QStringLiteral("\"\"");
}

}  // namespace tunnelyard
