// Signs application builds for the self-update:
//   tunnelyard-sign keygen SECRET_FILE PUBLIC_FILE
//   tunnelyard-sign sign SECRET_FILE BUILD_NUMBER PLATFORM IN OUT     (PLATFORM: windows or linux)
//   tunnelyard-sign verify PUBLIC_FILE FILE
#include "selfupdate/build_signature.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <cstdio>

using namespace tunnelyard;

namespace {

// Signs and checks self-update builds from the command line, with keys kept as one-line hex text
// files. main picks keygen, sign or verify by the first argument and the exact count of the rest.
// keygen writes a new key pair, sign stamps an unsigned input into an output file with a build
// header, and verify reads that header back, checks the signature against a public key and prints
// the header fields. Every path returns 0 on success, 1 through fail with a message, or 2 through
// usage.
int fail(const QString& message) {
    std::fprintf(stderr, "tunnelyard-sign: %s\n", qPrintable(message));
    return 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: tunnelyard-sign keygen SECRET_FILE PUBLIC_FILE\n"
                 "       tunnelyard-sign sign SECRET_FILE BUILD_NUMBER windows|linux IN OUT\n"
                 "       tunnelyard-sign verify PUBLIC_FILE FILE\n");
    return 2;
}

// Accepts only exactly 2*bytes hex digits once surrounding whitespace is trimmed. For example, a
// 32-byte key needs 64 digits. The round-trip compare rejects stray characters that fromHex would
// skip silently, while the toLower keeps uppercase digits valid. An unreadable file also gives
// nullopt.
std::optional<QByteArray> read_hex_file(const QString& path, int bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = file.readAll().trimmed();
    const QByteArray value = QByteArray::fromHex(text);
    if (text.size() != 2 * bytes || value.size() != bytes || value.toHex() != text.toLower())
        return std::nullopt;
    return value;
}

// The secret key is written before the public key. If the public file then fails, the new secret
// file stays behind, and NewOnly makes a rerun over it fail.
int keygen(const QString& secret_path, const QString& public_path) {
    const KeyPair keys = generate_key_pair();
    QFile secret(secret_path);
    // Readable by its owner only, and never over an existing key.
    if (!secret.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        return fail(QStringLiteral("cannot create %1: %2").arg(secret_path, secret.errorString()));
    secret.write(keys.secret_key.toHex() + '\n');
    QFile public_file(public_path);
    if (!public_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot create %1: %2").arg(public_path, public_file.errorString()));
    public_file.write(keys.public_key.toHex() + '\n');
    std::printf("%s\n", keys.public_key.toHex().constData());
    return 0;
}

// Arguments arrive as secret file, build number, platform, input and output. An unknown platform
// name counts as a usage error, giving exit code 2 rather than 1.
int sign(const QStringList& arguments) {
    const std::optional<QByteArray> secret = read_hex_file(arguments[0], 64);
    if (!secret) return fail(QStringLiteral("%1 does not hold a secret key").arg(arguments[0]));
    bool number_ok = false;
    const qulonglong build_number = arguments[1].toULongLong(&number_ok);
    if (!number_ok) return fail(QStringLiteral("build number must be an unsigned integer"));
    if (arguments[2] != u"windows" && arguments[2] != u"linux") return usage();
    const BuildPlatform platform = arguments[2] == u"windows" ? BuildPlatform::Windows : BuildPlatform::Linux;
    // An input that already parses as carrying a build header is refused, so one signature is
    // never wrapped inside another.
    if (read_build_header(arguments[3]))
        return fail(QStringLiteral("%1 is signed already").arg(arguments[3]));
    // libsodium keeps the public key in the second half of the secret key.
    const KeyPair keys{secret->mid(32), *secret};
    const QString error = sign_build(arguments[3], arguments[4], keys, build_number, platform,
                                     QDateTime::currentSecsSinceEpoch());
    if (!error.isEmpty()) return fail(error);
    return 0;
}

int verify(const QString& public_path, const QString& path) {
    const std::optional<QByteArray> public_key = read_hex_file(public_path, 32);
    if (!public_key) return fail(QStringLiteral("%1 does not hold a public key").arg(public_path));
    const std::optional<BuildHeader> header = read_build_header(path);
    if (!header) return fail(QStringLiteral("%1 carries no signature").arg(path));
    // The platform to check is taken from the file's own header rather than from an argument.
    const VerifyResult result = verify_build(path, *public_key, header->platform, 0);
    if (!result.accepted) return fail(result.reason);
    std::printf(
        "platform: %s\nbuild number: %llu\npayload length: %llu\nkey id: %s\nsigned: %s\n",
        header->platform == BuildPlatform::Windows ? "windows" : "linux",
        static_cast<unsigned long long>(header->build_number),
        static_cast<unsigned long long>(header->payload_length), header->key_id.toHex().constData(),
        qPrintable(QDateTime::fromSecsSinceEpoch(header->signing_time, Qt::UTC).toString(Qt::ISODate)));
    return 0;
}

}  // namespace

// Arguments exclude the program name. A known command with the wrong argument count falls through
// to usage just like an unknown one.
int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) return usage();
    const QString command = arguments.takeFirst();
    if (command == u"keygen" && arguments.size() == 2) return keygen(arguments[0], arguments[1]);
    if (command == u"sign" && arguments.size() == 5) return sign(arguments);
    if (command == u"verify" && arguments.size() == 2) return verify(arguments[0], arguments[1]);
    return usage();
}
