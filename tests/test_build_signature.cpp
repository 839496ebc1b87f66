// The signed-build trailer: the verifier against tampered and foreign builds, and the signing tool.
#include "selfupdate/build_signature.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace tunnelyard;
using namespace tunnelyard::testing;

namespace {

// XOR with 0x10 changes exactly one bit of the byte, which is enough to break any byte-exact
// check.
void flip_bit(QByteArray& bytes, qsizetype offset) {
    bytes[offset] = char(bytes[offset] ^ 0x10);
}

// Yields the four bytes lowest byte first, for writing a length straight into a trailer field.
QByteArray little_endian32(quint32 value) {
    QByteArray bytes;
    for (int i = 0; i < 4; ++i) bytes.append(char((value >> (8 * i)) & 0xff));
    return bytes;
}

using Tamper = std::function<QByteArray(const QByteArray& signed_build)>;

}  // namespace

// Every test signs into or reads from the same temporary folder and fixed file names, so the tests
// rely on running one after another.
class BuildSignatureTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    KeyPair keys_;
    KeyPair other_keys_;
    QByteArray payload_;

    QString path(const QString& name) const { return QDir(folder_.path()).filePath(name); }

    // A signing error is only logged, and read_file then returns "<missing>". The verifier cases
    // still expect a rejection for that input.
    QByteArray signed_with(const KeyPair& keys, std::uint64_t build, BuildPlatform platform,
                           const QByteArray& payload) const {
        write_file(path("in"), payload);
        const QString error = sign_build(path("in"), path("out"), keys, build, platform, 1765000000);
        if (!error.isEmpty()) qWarning("%s", qPrintable(error));
        return read_file(path("out"));
    }

private Q_SLOTS:
    // Two independent key pairs: keys_ is the one the verifier trusts, and other_keys_ makes
    // signatures it must refuse. The payload starts with an ELF-like first byte and is tens of
    // kilobytes long.
    void initTestCase() {
        keys_ = generate_key_pair();
        other_keys_ = generate_key_pair();
        payload_ = QByteArray(
                       "\x7f"
                       "ELF payload of the build ")
                       .repeated(5000);
    }

    void verifier_cases_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("accepted");
        const QByteArray good = signed_with(keys_, 7, BuildPlatform::Linux, payload_);
        // `trailer` is the offset where the trailer starts, assuming a fixed-length trailer. The
        // offsets below are relative to it, and the row names say which field each one hits.
        const qsizetype trailer = good.size() - kTrailerLength;
        // Each row works on a copy, so `good` stays unmodified for the rows after it.
        const auto tampered = [&good](const std::function<void(QByteArray&)>& change) {
            QByteArray copy = good;
            change(copy);
            return copy;
        };
        QTest::newRow("valid") << good << true;
        QTest::newRow("bit flipped in the payload")
            << tampered([](QByteArray& b) { flip_bit(b, 1000); }) << false;
        QTest::newRow("bit flipped in the header's build number")
            << tampered([trailer](QByteArray& b) { flip_bit(b, trailer + 40); }) << false;
        QTest::newRow("bit flipped in the key id")
            << tampered([trailer](QByteArray& b) { flip_bit(b, trailer + 12); }) << false;
        QTest::newRow("bit flipped in the signature")
            << tampered([trailer](QByteArray& b) { flip_bit(b, trailer + 64 + 5); }) << false;
        QTest::newRow("bit flipped in the footer")
            << tampered([](QByteArray& b) { flip_bit(b, b.size() - 3); }) << false;
        QTest::newRow("truncated") << good.left(good.size() - 1) << false;
        QTest::newRow("payload cut short") << tampered([](QByteArray& b) { b.remove(10, 1); }) << false;
        QTest::newRow("trailer length larger than the file")
            << tampered([](QByteArray& b) { b.replace(b.size() - 12, 4, little_endian32(0x7fffffff)); })
            << false;
        QTest::newRow("bytes after the trailer") << good + QByteArray("x") << false;
        QTest::newRow("no trailer") << payload_ << false;
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("unknown version")
            << tampered([trailer](QByteArray& b) { b[trailer + 8] = 2; }) << false;
        // verifier_cases passes 5 as the current build and Linux as the platform. So 7 on Linux is
        // the only accepted build number here: equal or lower numbers and other platforms must
        // fail.
        QTest::newRow("other platform") << signed_with(keys_, 7, BuildPlatform::Windows, payload_) << false;
        QTest::newRow("equal build number") << signed_with(keys_, 5, BuildPlatform::Linux, payload_) << false;
        QTest::newRow("older build number") << signed_with(keys_, 4, BuildPlatform::Linux, payload_) << false;
        QTest::newRow("signed by another key")
            << signed_with(other_keys_, 7, BuildPlatform::Linux, payload_) << false;
        // Right key id, but the signature was made with another secret key.
        QByteArray forged = signed_with(other_keys_, 7, BuildPlatform::Linux, payload_);
        forged.replace(forged.size() - kTrailerLength + 12, 8, key_id_of(keys_.public_key));
        QTest::newRow("right key id, signed by another key") << forged << false;
        // A payload that already ends in a trailer, signed again: valid twice over, but ambiguous.
        QTest::newRow("two trailers") << signed_with(keys_, 8, BuildPlatform::Linux, good) << false;
    }
    void verifier_cases() {
        QFETCH(QByteArray, file);
        QFETCH(bool, accepted);
        // Every row rewrites the same candidate file before verifying it.
        write_file(path("candidate"), file);
        const VerifyResult result =
            verify_build(path("candidate"), keys_.public_key, BuildPlatform::Linux, 5);
        QVERIFY2(result.accepted == accepted, qPrintable(result.reason));
        // A rejection must always come with a reason.
        if (!accepted) QVERIFY(!result.reason.isEmpty());
    }

    void an_empty_or_malformed_key_accepts_nothing() {
        write_file(path("candidate"), signed_with(keys_, 7, BuildPlatform::Linux, payload_));
        // Given an empty public key, even a correctly signed build with a higher number is
        // refused. parse_public_key accepts only 64 hex digits; a wrong length or a non-hex digit
        // gives nullopt.
        QVERIFY(!verify_build(path("candidate"), QByteArray(), BuildPlatform::Linux, 0).accepted);
        QCOMPARE(parse_public_key(QString()), std::nullopt);
        QCOMPARE(parse_public_key(QString(63, u'a')), std::nullopt);
        QCOMPARE(parse_public_key(QString(64, u'g')), std::nullopt);
        QCOMPARE(parse_public_key(QString::fromLatin1(keys_.public_key.toHex())), keys_.public_key);
    }

    void build_numbers_of_signed_and_unsigned_builds() {
        write_file(path("signed"), signed_with(keys_, 42, BuildPlatform::Linux, payload_));
        write_file(path("unsigned"), payload_);
        // build_number_of returns 0 both for an unsigned file and for a missing one.
        QCOMPARE(build_number_of(path("signed")), std::uint64_t(42));
        QCOMPARE(build_number_of(path("unsigned")), std::uint64_t(0));
        QCOMPARE(build_number_of(path("missing")), std::uint64_t(0));
        // The payload is kept byte for byte in front of the trailer.
        QCOMPARE(read_file(path("signed")).left(payload_.size()), payload_);
    }

    void signing_tool_command_line() {
        const QString tool = QStringLiteral(TUNNELYARD_SIGN_PATH);
        // Returns the exit code, or -1 if the tool crashed. The optional output buffer collects
        // standard output and then standard error.
        const auto run = [&tool](const QStringList& arguments, QByteArray* output = nullptr) {
            QProcess process;
            process.start(tool, arguments);
            process.waitForFinished(30000);
            if (output) *output = process.readAllStandardOutput() + process.readAllStandardError();
            return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        };
        QCOMPARE(run({"keygen", path("secret"), path("public")}), 0);
        // The secret key is the owner's alone.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile::permissions(path("secret")) & others, QFile::Permissions());
        // The public key file holds 64 characters, the hex form that parse_public_key reads.
        QCOMPARE(read_file(path("public")).trimmed().size(), 64);
        // Never over an existing secret key.
        QVERIFY(run({"keygen", path("secret"), path("public2")}) != 0);

        write_file(path("app"), payload_);
        QCOMPARE(run({"sign", path("secret"), "12", "linux", path("app"), path("app.signed")}), 0);
        QByteArray output;
        QCOMPARE(run({"verify", path("public"), path("app.signed")}, &output), 0);
        QVERIFY(output.contains("build number: 12"));
        QVERIFY(output.contains("platform: linux"));
        const std::optional<QByteArray> public_key =
            parse_public_key(QString::fromLatin1(read_file(path("public")).trimmed()));
        QVERIFY(public_key);
        // A number the tool signed (12) passes the library verifier against a current build of 11,
        // so the tool and the library agree on the format.
        QVERIFY(verify_build(path("app.signed"), *public_key, BuildPlatform::Linux, 11).accepted);

        QByteArray tampered = read_file(path("app.signed"));
        flip_bit(tampered, 3);
        write_file(path("app.tampered"), tampered);
        QVERIFY(run({"verify", path("public"), path("app.tampered")}) != 0);
        QVERIFY(run({"verify", path("public"), path("app")}) != 0);
        // The tool must refuse a negative build number, an unknown platform name, and input that
        // already carries a trailer.
        QVERIFY(run({"sign", path("secret"), "-1", "linux", path("app"), path("x")}) != 0);
        QVERIFY(run({"sign", path("secret"), "3", "macos", path("app"), path("x")}) != 0);
        QVERIFY(run({"sign", path("secret"), "13", "linux", path("app.signed"), path("x")}) != 0);
        QVERIFY(run({"unknown"}) != 0);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(BuildSignatureTest)
#include "test_build_signature.moc"
