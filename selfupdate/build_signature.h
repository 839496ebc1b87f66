#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tunnelyard {

// A signed build is the executable followed by a trailer:
//   header (64 bytes, signed): magic "TYSIGHD\0", format version (u16), algorithm (u16),
//     key id (8 bytes), product ("Tunnelyard", 16 bytes zero-padded), platform (u8), 3 zero bytes,
//     build number (u64), payload length (u64), signing time (i64, Unix seconds)
//   signature (64 bytes): Ed25519ph over kSignatureContext, the payload and the header
//   footer (12 bytes, unsigned, only locates the trailer): trailer length (u32), magic "TYSIGEND"
// Integers are little-endian.
enum class BuildPlatform : std::uint8_t { Windows = 1, Linux = 2 };

struct BuildHeader {
    std::uint16_t format_version = 1;
    QByteArray key_id;  // 8 bytes
    BuildPlatform platform = BuildPlatform::Linux;
    std::uint64_t build_number = 0;
    std::uint64_t payload_length = 0;
    std::int64_t signing_time = 0;
};

inline constexpr int kTrailerLength = 64 + 64 + 12;

// The key id of a 32-byte Ed25519 public key: the first 8 bytes of its SHA-256.
QByteArray key_id_of(const QByteArray& public_key);

// Parses a 64-hex-digit public key; no value for anything else (an empty setting among them).
std::optional<QByteArray> parse_public_key(const QString& hex);

// The header of the file's trailer without checking its signature, or no value when the file does
// not end in a well-formed trailer of a known version.
std::optional<BuildHeader> read_build_header(const QString& path);

// The build number of a file: its trailer's, or 0 for a file without one (a development build).
std::uint64_t build_number_of(const QString& path);

struct VerifyResult {
    bool accepted = false;
    QString reason;  // why it was rejected
    BuildHeader header;
};

// Accepts the file only when its trailer is well formed, its key id is `public_key`'s, product and
// platform are ours, payload and trailer make up the whole file, its build number is greater than
// `running_build`, and the signature verifies. Reads the file in pieces.
VerifyResult verify_build(const QString& path, const QByteArray& public_key, BuildPlatform platform,
                          std::uint64_t running_build);

struct KeyPair {
    QByteArray public_key;  // 32 bytes
    QByteArray secret_key;  // 64 bytes
};
KeyPair generate_key_pair();

// Writes `in` followed by a signed trailer to `out`. Returns an error text, empty on success. The
// verifier rejects a build whose payload is itself signed, so sign unsigned files only.
QString sign_build(const QString& in, const QString& out, const KeyPair& keys, std::uint64_t build_number,
                   BuildPlatform platform, std::int64_t signing_time);

}  // namespace tunnelyard
