/*
 * Appends a resource bundle to an executable and reads it back. write_resource_bundle copies the
 * program, then each source's bytes, then an index and a 24-byte footer. read_resource_bundle
 * finds that footer at the content end, before a signature trailer when one fits, walks the index
 * and returns each file's absolute offset and size; the entries must fill the data area exactly.
 * extract_bundled_file then copies one such range out through QSaveFile. Reader and append_le
 * decode and encode the little-endian fields on each side.
 */
#include "provisioning/resource_bundle.h"

#include "selfupdate/build_signature.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tunnelyard {

namespace {

constexpr char kMagic[] = "TYRESEND";
constexpr std::uint32_t kFormatVersion = 1;
// Bounds that no real bundle comes near; anything beyond them is damage, not a bundle.
constexpr std::uint32_t kMaxIndexLength = 64 * 1024;
constexpr int kMaxFiles = 64;
constexpr qint64 kPiece = 1 << 20;

// Accepts a single path component only: not empty, not "." or "..", and without slash, backslash,
// colon or NUL.
bool is_plain_file_name(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QLatin1Char(':')) && !name.contains(QChar(0));
}

template <typename T>
void append_le(QByteArray& out, T value) {
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

// Reads little-endian fields from a byte array, failing once past its end.
class Reader {
public:
    // Holds a reference, not a copy, so the array must outlive the Reader; a failed read leaves
    // both value and position unchanged.
    explicit Reader(const QByteArray& bytes) : bytes_(bytes) {}

    template <typename T>
    bool read(T* value) {
        if (bytes_.size() - position_ < qsizetype(sizeof(T))) return false;
        *value = qFromLittleEndian<T>(bytes_.constData() + position_);
        position_ += sizeof(T);
        return true;
    }
    bool read_bytes(qsizetype count, QByteArray* value) {
        if (bytes_.size() - position_ < count) return false;
        *value = bytes_.mid(position_, count);
        position_ += count;
        return true;
    }
    bool at_end() const { return position_ == bytes_.size(); }

private:
    const QByteArray& bytes_;
    qsizetype position_ = 0;
};

// Where the bundle ends: before the signature trailer of a signed build, else at the file's end.
qint64 content_end(const QString& path, qint64 file_size) {
    const std::optional<BuildHeader> header = read_build_header(path);
    // A trailer counts only when its payload length plus 140 equals the file size. A payload of
    // 10,000 in a 10,140-byte file gives end 10,000; otherwise the whole file is content.
    if (header && header->payload_length + kTrailerLength == std::uint64_t(file_size))
        return qint64(header->payload_length);
    return file_size;
}

QString copy_range(QFile& from, qint64 length, QIODevice& to) {
    std::array<char, kPiece> piece;
    while (length > 0) {
        // A read of 0 or less returns the source's error text, and a short write returns the
        // target's; empty text means all length bytes were copied.
        const qint64 count = from.read(piece.data(), std::min(length, kPiece));
        if (count <= 0) return from.errorString();
        if (to.write(piece.data(), count) != count) return to.errorString();
        length -= count;
    }
    return {};
}

}  // namespace

std::optional<QList<BundledFile>> read_resource_bundle(const QString& executable) {
    QFile file(executable);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const qint64 end = content_end(executable, file.size());
    if (end < kBundleFooterLength || !file.seek(end - kBundleFooterLength)) return std::nullopt;
    const QByteArray footer = file.read(kBundleFooterLength);
    Reader footer_reader(footer);
    std::uint64_t data_length = 0;
    std::uint32_t index_length = 0;
    std::uint32_t version = 0;
    QByteArray magic;
    if (!footer_reader.read(&data_length) || !footer_reader.read(&index_length) ||
        !footer_reader.read(&version) || !footer_reader.read_bytes(8, &magic))
        return std::nullopt;
    // Magic, version 1 and an index of at most 64 KiB are required before any length is trusted.
    if (magic != QByteArray(kMagic, 8) || version != kFormatVersion || index_length > kMaxIndexLength)
        return std::nullopt;
    // For example, end 1000, index length 40 and data length 100 give index_start 936 and
    // data_start 836. data_length is compared unsigned before the subtraction, so data_start never
    // goes negative.
    const qint64 index_start = end - kBundleFooterLength - qint64(index_length);
    if (index_start < 0 || data_length > std::uint64_t(index_start)) return std::nullopt;
    const qint64 data_start = index_start - qint64(data_length);

    if (!file.seek(index_start)) return std::nullopt;
    const QByteArray index = file.read(index_length);
    if (index.size() != qsizetype(index_length)) return std::nullopt;
    Reader reader(index);
    QList<BundledFile> files;
    qint64 offset = data_start;
    while (!reader.at_end()) {
        std::uint16_t name_length = 0;
        QByteArray name;
        std::uint32_t permissions = 0;
        std::uint64_t size = 0;
        // The count check comes first, so a 65th entry rejects the bundle.
        if (files.size() == kMaxFiles || !reader.read(&name_length) ||
            !reader.read_bytes(name_length, &name) || !reader.read(&permissions) || !reader.read(&size))
            return std::nullopt;
        BundledFile entry;
        entry.name = QString::fromUtf8(name);
        // Re-encoding must give back the stored bytes, which rejects invalid UTF-8 that fromUtf8
        // would have replaced.
        if (!is_plain_file_name(entry.name) || entry.name.toUtf8() != name) return std::nullopt;
        if (size > std::uint64_t(index_start - offset)) return std::nullopt;
        const bool duplicate = std::any_of(files.cbegin(), files.cend(), [&entry](const BundledFile& other) {
            return other.name == entry.name;
        });
        if (duplicate) return std::nullopt;
        // Keeps the read, write and execute bits of Qt's four permission groups and drops any
        // other bits.
        entry.permissions = QFileDevice::Permissions::fromInt(int(permissions & 0x7777));
        entry.offset = offset;
        entry.size = qint64(size);
        offset += entry.size;
        files.append(entry);
    }
    // The sizes must sum to data_length: with data from 836 to 936, entries of 60 and 40 pass,
    // while 60 and 30 fail.
    if (offset != index_start) return std::nullopt;
    return files;
}

QString extract_bundled_file(const QString& executable, const BundledFile& file, const QString& target) {
    QFile from(executable);
    if (!from.open(QIODevice::ReadOnly)) return from.errorString();
    if (!from.seek(file.offset)) return from.errorString();
    QSaveFile to(target);
    if (!to.open(QIODevice::WriteOnly)) return to.errorString();
    // On a copy error the temporary file is discarded, and target keeps its earlier content.
    if (QString error = copy_range(from, file.size, to); !error.isEmpty()) {
        to.cancelWriting();
        return error;
    }
    if (!to.setPermissions(file.permissions) || !to.commit()) return to.errorString();
    return {};
}

QString write_resource_bundle(const QString& executable, const QStringList& sources, const QString& out) {
    // An executable that already parses as bundled is refused, so bundles never stack.
    if (read_resource_bundle(executable))
        return QStringLiteral("%1 already carries resources").arg(executable);
    if (read_build_header(executable))
        return QStringLiteral("%1 is signed; bundle the resources first, then sign").arg(executable);

    QFile program(executable);
    if (!program.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(executable, program.errorString());
    QSaveFile to(out);
    if (!to.open(QIODevice::WriteOnly)) return QStringLiteral("%1: %2").arg(out, to.errorString());
    // Every failure after opening goes through fail, which discards the temporary output so out is
    // not replaced.
    const auto fail = [&to](const QString& error) {
        to.cancelWriting();
        return error;
    };
    if (QString error = copy_range(program, program.size(), to); !error.isEmpty()) return fail(error);

    QByteArray index;
    std::uint64_t data_length = 0;
    for (const QString& source : sources) {
        const QFileInfo info(source);
        const QByteArray name = info.fileName().toUtf8();
        if (!is_plain_file_name(info.fileName()) || name.size() > 0xffff)
            return fail(QStringLiteral("%1: not a usable file name").arg(source));
        QFile content(source);
        if (!content.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("%1: %2").arg(source, content.errorString()));
        const qint64 size = content.size();
        if (QString error = copy_range(content, size, to); !error.isEmpty())
            return fail(QStringLiteral("%1: %2").arg(source, error));
        // The entry is written only after its content has been copied, so index order matches data
        // order and summing the sizes rebuilds each offset.
        append_le(index, std::uint16_t(name.size()));
        index.append(name);
        append_le(index, std::uint32_t(content.permissions().toInt()));
        append_le(index, std::uint64_t(size));
        data_length += std::uint64_t(size);
    }
    QByteArray footer;
    append_le(footer, data_length);
    append_le(footer, std::uint32_t(index.size()));
    append_le(footer, kFormatVersion);
    footer.append(kMagic, 8);
    if (to.write(index) != index.size() || to.write(footer) != footer.size()) return fail(to.errorString());
    // out takes the program's permissions, so an executable input stays executable.
    if (!to.setPermissions(program.permissions()) || !to.commit())
        return QStringLiteral("%1: %2").arg(out, to.errorString());
    return {};
}

}  // namespace tunnelyard
