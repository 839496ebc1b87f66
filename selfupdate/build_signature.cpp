/*
 * Appends a 140-byte signed trailer to a build, and reads and verifies it with libsodium's
 * Ed25519ph streaming API. sign_build copies the input while hashing it, then appends the encoded
 * header, the signature and a footer. read_trailer finds the footer at the file's end, checks
 * lengths and magics, and decodes the header at the offsets encode_header writes. verify_build
 * adds policy checks before hashing the same bytes in the same order: context string, payload, raw
 * header. read_build_header and build_number_of only parse and never verify.
 */
#include "selfupdate/build_signature.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <array>
#include <cstring>

namespace tunnelyard {

namespace {

constexpr char kHeaderMagic[8] = {'T', 'Y', 'S', 'I', 'G', 'H', 'D', '\0'};
constexpr char kFooterMagic[8] = {'T', 'Y', 'S', 'I', 'G', 'E', 'N', 'D'};
// Sixteen bytes with the name zero-padded; all 16 are written and compared.
constexpr char kProduct[16] = "Tunnelyard";
constexpr std::uint16_t kAlgorithmEd25519ph = 1;
constexpr int kHeaderLength = 64;
constexpr int kSignatureLength = 64;
constexpr int kFooterLength = 12;
// Signed before the payload, so that a signature made for anything else never verifies here.
constexpr char kSignatureContext[] = "Tunnelyard build signature v1";
constexpr qint64 kPiece = 64 * 1024;

// Initialised once on first use. sodium_init returns 1 when already initialised, so any
// non-negative result counts as ready.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

template <typename T>
void put(QByteArray& bytes, T value) {
    // Low byte first: put<std::uint16_t> of 0x0102 appends 0x02, then 0x01.
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes.append(char((std::uint64_t(value) >> (8 * i)) & 0xff));
}

template <typename T>
T get(const QByteArray& bytes, int offset) {
    // The caller must make sure offset + sizeof(T) bytes exist; read_trailer checks that the
    // header has 64 bytes before any get.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= std::uint64_t(std::uint8_t(bytes[offset + int(i)])) << (8 * i);
    return T(value);
}

// Produces 64 bytes: version at 8, algorithm at 10, key id at 12, product at 20, platform at 36,
// zeros at 37 to 39, build number at 40, payload length at 48 and signing time at 56.
QByteArray encode_header(const BuildHeader& header) {
    QByteArray bytes(kHeaderMagic, sizeof kHeaderMagic);
    put<std::uint16_t>(bytes, header.format_version);
    put<std::uint16_t>(bytes, kAlgorithmEd25519ph);
    // Zero-padded or cut to 8 bytes, so the later offsets stay fixed.
    bytes.append(header.key_id.leftJustified(8, '\0', true));
    bytes.append(kProduct, sizeof kProduct);
    put<std::uint8_t>(bytes, std::uint8_t(header.platform));
    bytes.append(3, '\0');
    put<std::uint64_t>(bytes, header.build_number);
    put<std::uint64_t>(bytes, header.payload_length);
    put<std::int64_t>(bytes, header.signing_time);
    return bytes;
}

// header_bytes keeps the raw 64 bytes because the signature covers them as stored, not a
// re-encoding of header.
struct Trailer {
    BuildHeader header;
    QByteArray header_bytes;
    QByteArray signature;
    // Recorded rather than rejected, so read_build_header returns a foreign trailer's header while
    // verify_build refuses it.
    bool ours = false;  // product and algorithm are ours
};

// The trailer at the end of an open file, or the reason there is none.
std::optional<Trailer> read_trailer(QFile& file, QString* reason) {
    const qint64 size = file.size();
    if (size < kFooterLength) {
        *reason = QStringLiteral("没有签名");
        return std::nullopt;
    }
    file.seek(size - kFooterLength);
    const QByteArray footer = file.read(kFooterLength);
    // In the footer the trailer length is at 0 and the magic at 4; without the magic the file
    // counts as unsigned.
    if (footer.size() != kFooterLength || std::memcmp(footer.constData() + 4, kFooterMagic, 8) != 0) {
        *reason = QStringLiteral("没有签名");
        return std::nullopt;
    }
    const auto trailer_length = get<std::uint32_t>(footer, 0);
    // A length beyond the file gets its own reason before the exact 140-byte check.
    if (trailer_length > size) {
        *reason = QStringLiteral("签名长度超出文件大小");
        return std::nullopt;
    }
    if (trailer_length != kTrailerLength) {
        *reason = QStringLiteral("未知的签名格式");
        return std::nullopt;
    }
    file.seek(size - kTrailerLength);
    Trailer trailer;
    trailer.header_bytes = file.read(kHeaderLength);
    trailer.signature = file.read(kSignatureLength);
    const QByteArray& h = trailer.header_bytes;
    if (h.size() != kHeaderLength || trailer.signature.size() != kSignatureLength ||
        std::memcmp(h.constData(), kHeaderMagic, 8) != 0) {
        *reason = QStringLiteral("签名头损坏");
        return std::nullopt;
    }
    // Only version 1 is decoded further; other versions are named in the reason.
    trailer.header.format_version = get<std::uint16_t>(h, 8);
    if (trailer.header.format_version != 1) {
        *reason = QStringLiteral("未知的签名版本 %1").arg(trailer.header.format_version);
        return std::nullopt;
    }
    trailer.header.key_id = h.mid(12, 8);
    trailer.header.platform = BuildPlatform(get<std::uint8_t>(h, 36));
    trailer.header.build_number = get<std::uint64_t>(h, 40);
    trailer.header.payload_length = get<std::uint64_t>(h, 48);
    trailer.header.signing_time = get<std::int64_t>(h, 56);
    // Algorithm, product and the three zero bytes must all match.
    trailer.ours = get<std::uint16_t>(h, 10) == kAlgorithmEd25519ph &&
                   std::memcmp(h.constData() + 20, kProduct, sizeof kProduct) == 0 &&
                   h.mid(37, 3) == QByteArray(3, '\0');
    return trailer;
}

}  // namespace

QByteArray key_id_of(const QByteArray& public_key) {
    return QCryptographicHash::hash(public_key, QCryptographicHash::Sha256).left(8);
}

// Exactly 64 characters from 0-9, a-f or A-F give the 32 key bytes; lowercasing covers the
// capitals.
std::optional<QByteArray> parse_public_key(const QString& hex) {
    if (hex.size() != 64) return std::nullopt;
    for (const QChar c : hex)
        if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f')) return std::nullopt;
    return QByteArray::fromHex(hex.toLatin1());
}

std::optional<BuildHeader> read_build_header(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QString reason;
    const std::optional<Trailer> trailer = read_trailer(file, &reason);
    // read_trailer's reason is dropped here, so callers only see no value.
    if (!trailer) return std::nullopt;
    return trailer->header;
}

std::uint64_t build_number_of(const QString& path) {
    const std::optional<BuildHeader> header = read_build_header(path);
    // An unsigned file reports 0, so when it is the running build, the build-number check passes
    // for any signed number of 1 or more.
    return header ? header->build_number : 0;
}

VerifyResult verify_build(const QString& path, const QByteArray& public_key, BuildPlatform platform,
                          std::uint64_t running_build) {
    VerifyResult result;
    // Each rejection returns accepted as false with its reason; from the trailer onward, it also
    // carries the header.
    const auto reject = [&result](const QString& reason) {
        result.reason = reason;
        return result;
    };
    if (public_key.size() != crypto_sign_PUBLICKEYBYTES)
        return reject(QStringLiteral("没有配置更新签名公钥"));
    if (!sodium_ready()) return reject(QStringLiteral("无法初始化签名库"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return reject(file.errorString());
    QString reason;
    const std::optional<Trailer> trailer = read_trailer(file, &reason);
    if (!trailer) return reject(reason);
    result.header = trailer->header;
    const BuildHeader& header = trailer->header;
    if (!trailer->ours) return reject(QStringLiteral("不是本产品的签名"));
    if (header.key_id != key_id_of(public_key)) return reject(QStringLiteral("签名密钥不符"));
    if (header.platform != platform) return reject(QStringLiteral("平台不符"));
    // Payload plus trailer must be the whole file, so no bytes may follow the trailer or be left
    // out of the payload.
    if (header.payload_length + kTrailerLength != std::uint64_t(file.size()))
        return reject(QStringLiteral("文件长度与签名不符"));
    // Strictly greater: with running build 41, this step rejects a build numbered 41 and accepts
    // 42.
    if (header.build_number <= running_build)
        return reject(
            QStringLiteral("版本号 %1 不高于当前版本 %2").arg(header.build_number).arg(running_build));

    crypto_sign_state state;
    crypto_sign_init(&state);
    // sizeof counts the terminating zero, so the zero is hashed too. sign_build hashes the same
    // bytes, and both orders must stay identical.
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(kSignatureContext),
                       sizeof kSignatureContext);
    // read_trailer left the position at the end, so reading restarts at 0.
    file.seek(0);
    qint64 left = qint64(header.payload_length);
    std::array<char, kPiece> piece;
    // A payload that itself ends in a trailer would make the build's identity ambiguous.
    QByteArray payload_tail;
    while (left > 0) {
        const qint64 count = file.read(piece.data(), std::min(left, kPiece));
        if (count <= 0) return reject(file.errorString());
        crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                           std::uint64_t(count));
        // Keeps the last 8 payload bytes across pieces, so a footer magic split over two reads is
        // still caught.
        payload_tail = QByteArray(payload_tail + QByteArray(piece.data(), int(count))).right(8);
        left -= count;
    }
    if (payload_tail == QByteArray(kFooterMagic, 8)) return reject(QStringLiteral("文件带有两个签名"));
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(trailer->header_bytes.constData()),
                       kHeaderLength);
    // Copied because crypto_sign_final_verify takes a non-const pointer while trailer is const.
    auto signature = trailer->signature;
    if (crypto_sign_final_verify(&state, reinterpret_cast<unsigned char*>(signature.data()),
                                 reinterpret_cast<const unsigned char*>(public_key.constData())) != 0)
        return reject(QStringLiteral("签名无效"));
    result.accepted = true;
    return result;
}

KeyPair generate_key_pair() {
    KeyPair keys;
    // Sized to what crypto_sign_keypair writes: 32 and 64 bytes.
    keys.public_key.resize(crypto_sign_PUBLICKEYBYTES);
    keys.secret_key.resize(crypto_sign_SECRETKEYBYTES);
    if (sodium_ready())
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(keys.public_key.data()),
                            reinterpret_cast<unsigned char*>(keys.secret_key.data()));
    return keys;
}

QString sign_build(const QString& in, const QString& out, const KeyPair& keys, std::uint64_t build_number,
                   BuildPlatform platform, std::int64_t signing_time) {
    if (!sodium_ready()) return QStringLiteral("无法初始化签名库");
    if (keys.secret_key.size() != crypto_sign_SECRETKEYBYTES ||
        keys.public_key.size() != crypto_sign_PUBLICKEYBYTES)
        return QStringLiteral("密钥长度不对");
    QFile input(in);
    if (!input.open(QIODevice::ReadOnly)) return input.errorString();
    QFile output(out);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) return output.errorString();

    BuildHeader header;
    header.key_id = key_id_of(keys.public_key);
    header.platform = platform;
    header.build_number = build_number;
    header.payload_length = std::uint64_t(input.size());
    header.signing_time = signing_time;
    const QByteArray header_bytes = encode_header(header);

    crypto_sign_state state;
    crypto_sign_init(&state);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(kSignatureContext),
                       sizeof kSignatureContext);
    input.seek(0);
    std::array<char, kPiece> piece;
    // Hashing and writing share each piece, so the signed bytes are the written bytes.
    for (;;) {
        const qint64 count = input.read(piece.data(), kPiece);
        if (count < 0) return input.errorString();
        if (count == 0) break;
        crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                           std::uint64_t(count));
        if (output.write(piece.data(), count) != count) return output.errorString();
    }
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(header_bytes.constData()),
                       kHeaderLength);
    QByteArray signature(kSignatureLength, '\0');
    crypto_sign_final_create(&state, reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(keys.secret_key.constData()));
    QByteArray footer;
    // The footer holds 140 and the magic; it follows the signature and is not signed.
    put<std::uint32_t>(footer, kTrailerLength);
    footer.append(kFooterMagic, 8);
    if (output.write(header_bytes + signature + footer) != kTrailerLength) return output.errorString();
    // The output keeps the input's permissions, so execute bits carry over.
    output.setPermissions(input.permissions());
    return {};
}

}  // namespace tunnelyard
