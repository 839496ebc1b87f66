/*
 * Computes a file's MD5 as lowercase hex by streaming its bytes through QCryptographicHash. Each
 * way the file can be unreadable becomes a FileError that carries an errno code with the generic
 * category.
 */
#include "provisioning/file_digest.h"

#include "provisioning/file_operations.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstring>

namespace tunnelyard {

std::optional<QString> md5_file_digest(const QString& path) {
    const QFileInfo info(path);
    // A dangling symbolic link counts as present: exists() follows the link and is false, but
    // isSymLink() is true, so the open then fails and throws.
    if (!info.exists() && !info.isSymLink()) return std::nullopt;
    QFile file(path);
    const auto unreadable = [&path](int error) {
        return FileError(
            QStringLiteral("无法读取 %1: %2")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error))),
            {error, std::generic_category()});
    };
    // A folder is rejected with EISDIR before any open is tried.
    if (info.isDir()) throw unreadable(EISDIR);
    if (!file.open(QIODevice::ReadOnly)) throw unreadable(errno);
    QCryptographicHash md5(QCryptographicHash::Md5);
    std::array<char, 4096> piece;
    for (;;) {
        const qint64 count = file.read(piece.data(), piece.size());
        // QFile::read reports a failure only as -1, so it is given the code EIO.
        if (count < 0) throw unreadable(EIO);
        if (count == 0) break;
        md5.addData(QByteArrayView(piece.data(), count));
    }
    return QString::fromLatin1(md5.result().toHex());
}

}  // namespace tunnelyard
