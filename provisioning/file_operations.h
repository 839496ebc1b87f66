#pragma once

#include <QByteArray>
#include <QString>

class QFile;

#include <stdexcept>
#include <system_error>

namespace tunnelyard {

// A failed file operation, with the system's own description and whether it refused access.
class FileError : public std::runtime_error {
public:
    FileError(const QString& description, std::error_code code);

    QString description() const { return QString::fromUtf8(what()); }
    bool permission_denied() const;

private:
    std::error_code code_;
};

// Copies `source` to `target` with its permission bits and access and modification times. The copy
// is written under a temporary name beside `target` and renamed onto it in one step, so `target`
// never holds a partly written file. Throws FileError.
void copy_file_atomically(const QString& source, const QString& target);

// Writes `content` to `target` the same way, flushed to the disk before the rename.
void write_file_atomically(const QString& target, const QByteArray& content);

// Renames `from` onto `to`, replacing `to` in one step. Throws FileError.
void replace_file(const QString& from, const QString& to);

// Removes the file if there is one. Throws FileError when it is there and cannot be removed.
void remove_file_if_exists(const QString& path);

// Flushes what was written to the open file to the disk. Throws FileError.
void flush_to_disk(QFile& file);

// Flushes a folder's entries (a rename into it) to the disk; nothing to do on Windows.
void sync_directory(const QString& folder);

// The temporary name beside `target` under which it is written.
QString partial_file_name(const QString& target);

}  // namespace tunnelyard
