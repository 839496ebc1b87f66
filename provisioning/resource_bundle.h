#pragma once

#include <QFileDevice>
#include <QList>
#include <QString>

#include <optional>

namespace tunnelyard {

// A packaged build is the executable followed by a resource bundle, and then by the signature
// trailer when the build is signed:
//   the files' contents, one after the other
//   index: per file, name length (u16), name (UTF-8), permission bits (u32), size (u64)
//   footer (24 bytes): data length (u64), index length (u32), format version (u32), magic "TYRESEND"
// Integers are little-endian. The signature covers the bundle, so a signed build's resources are
// as authentic as its code.
struct BundledFile {
    QString name;  // a plain file name, never a path
    QFileDevice::Permissions permissions;
    qint64 offset = 0;  // in the executable
    qint64 size = 0;
};

inline constexpr int kBundleFooterLength = 24;

// The files bundled in `executable`, or no value when it carries no well-formed bundle.
std::optional<QList<BundledFile>> read_resource_bundle(const QString& executable);

// Writes `file`'s content from `executable` to `target` with its permission bits. The content goes
// to a temporary file first, so `target` exists only once it is whole. Returns an error text, empty
// on success.
QString extract_bundled_file(const QString& executable, const BundledFile& file, const QString& target);

// Writes `executable` followed by a bundle of `sources` (each stored under its file name) to `out`.
// Refuses an executable that is already bundled or signed: bundle first, then sign. Returns an
// error text, empty on success.
QString write_resource_bundle(const QString& executable, const QStringList& sources, const QString& out);

}  // namespace tunnelyard
