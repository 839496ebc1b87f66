#pragma once

#include <QString>

#include <optional>

namespace tunnelyard {

// The MD5 digest of the file's bytes as 32 lowercase hex digits, read 4096 bytes at a time; no
// value when nothing exists under `path`. Throws FileError when something is there but cannot be
// read (no permission, a folder).
std::optional<QString> md5_file_digest(const QString& path);

}  // namespace tunnelyard
