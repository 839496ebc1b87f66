/*
 * File-system helpers that write a file under a ".part" name beside its target, flush it to the
 * disk and rename it onto the target in one step. On systems other than Windows the folder is then
 * synced, so the rename itself reaches the disk. Every failure becomes a FileError whose message
 * names the action and the native path, and whose error_code keeps the system code for
 * permission_denied. copy_file_atomically and write_file_atomically both remove their partial file
 * before rethrowing.
 */
#include "provisioning/file_operations.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tunnelyard {

namespace fs = std::filesystem;

namespace {

// Built from UTF-16, so non-ASCII names reach std::filesystem without passing through the local
// 8-bit encoding.
fs::path native(const QString& path) {
    return fs::path(path.toStdU16String());
}

// For example, the action "无法删除" on "C:/a/b.txt" gives "无法删除 C:\a\b.txt: " followed by the
// system's message on Windows.
[[noreturn]] void fail(const QString& action, const QString& path, std::error_code code) {
    throw FileError(QStringLiteral("%1 %2: %3")
                        .arg(action, QDir::toNativeSeparators(path), QString::fromLocal8Bit(code.message())),
                    code);
}

// Reads errno, so it must be called right after the failing call, before anything else can change
// it.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

void flush_to_disk(QFile& file) {
    // QFile::flush only moves Qt's buffer to the system and sets no errno, hence EIO; _commit or
    // fsync then pushes the system's buffers to the disk.
    if (!file.flush()) fail(QStringLiteral("无法写入"), file.fileName(), {EIO, std::generic_category()});
#ifdef Q_OS_WIN
    if (_commit(file.handle()) != 0) fail(QStringLiteral("无法写入"), file.fileName(), last_error());
#else
    if (::fsync(file.handle()) != 0) fail(QStringLiteral("无法写入"), file.fileName(), last_error());
#endif
}

FileError::FileError(const QString& description, std::error_code code)
    : std::runtime_error(description.toStdString()), code_(code) {}

bool FileError::permission_denied() const {
    // Both EACCES and EPERM count as refused access.
    return code_ == std::errc::permission_denied || code_ == std::errc::operation_not_permitted;
}

QString partial_file_name(const QString& target) {
    return target + QStringLiteral(".part");
}

void copy_file_atomically(const QString& source, const QString& target) {
    const QString partial = partial_file_name(target);
    std::error_code code;
    // overwrite_existing replaces a partial file that an interrupted earlier run left behind.
    fs::copy_file(native(source), native(partial), fs::copy_options::overwrite_existing, code);
    if (code) fail(QStringLiteral("无法复制到"), partial, code);
    try {
        const QFileInfo original(source);
        QFile copy(partial);
        fs::permissions(native(partial), fs::status(native(source)).permissions(), code);
        if (code) fail(QStringLiteral("无法设置权限"), partial, code);
        // The copy is opened only for a handle for the flush and the times; ReadWrite without
        // Truncate keeps its contents.
        if (!copy.open(QIODevice::ReadWrite)) fail(QStringLiteral("无法打开"), partial, last_error());
        flush_to_disk(copy);
        // The times are set after the flush, so no later write moves the modification time.
        if (!copy.setFileTime(original.lastRead(), QFileDevice::FileAccessTime) ||
            !copy.setFileTime(original.lastModified(), QFileDevice::FileModificationTime))
            fail(QStringLiteral("无法设置时间"), partial, {EIO, std::generic_category()});
        copy.close();
        replace_file(partial, target);
    } catch (const FileError&) {
        // The error_code overload keeps a failed removal from replacing the FileError that is
        // rethrown.
        fs::remove(native(partial), code);
        throw;
    }
}

void write_file_atomically(const QString& target, const QByteArray& content) {
    const QString partial = partial_file_name(target);
    QFile file(partial);
    // Truncate empties a partial file left behind by an earlier run.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("无法创建"), partial, last_error());
    try {
        if (file.write(content) != content.size())
            fail(QStringLiteral("无法写入"), partial, {EIO, std::generic_category()});
        flush_to_disk(file);
        file.close();
        replace_file(partial, target);
    } catch (const FileError&) {
        // QFile::remove closes the file before removing it.
        file.remove();
        throw;
    }
}

void replace_file(const QString& from, const QString& to) {
    std::error_code code;
    // fs::rename replaces an existing `to`; the folder is then synced so the new entry survives a
    // crash.
    fs::rename(native(from), native(to), code);
    if (code) fail(QStringLiteral("无法替换"), to, code);
    sync_directory(QFileInfo(to).absolutePath());
}

void remove_file_if_exists(const QString& path) {
    std::error_code code;
    // fs::remove reports no error when nothing is there, so only a file that exists and cannot be
    // removed throws.
    fs::remove(native(path), code);
    if (code) fail(QStringLiteral("无法删除"), path, code);
}

void sync_directory(const QString& folder) {
#ifndef Q_OS_WIN
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Syncing the folder is best effort: a folder that cannot be opened is skipped, and the
    // results of fsync and close are not checked.
    if (descriptor < 0) return;
    ::fsync(descriptor);
    ::close(descriptor);
#else
    Q_UNUSED(folder);
#endif
}

}  // namespace tunnelyard
