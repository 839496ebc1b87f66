/*
 * Builds a throwaway TLS certificate set in `dir` by writing an OpenSSL configuration and running
 * the `openssl` command-line tool. make_test_pki first writes the configuration and one empty
 * certificate database per CA, then calls issue once per certificate. Each issue runs `openssl
 * req` to make a key and a signing request, then `openssl ca` to sign it. Every openssl run has
 * `dir` as its working directory, so the bare file names used in the arguments and in the
 * configuration all resolve inside `dir`. The two CAs are issued before any certificate they sign,
 * because signing reads the CA's .pem and .key files.
 */
#include "support/test_pki.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <stdexcept>

namespace tunnelyard::testing {

namespace {

// A bare file name; it resolves inside `dir` only because run_openssl sets `dir` as the working
// directory.
const QString kConfigName = QStringLiteral("openssl.cnf");

// One `openssl ca` section per CA, each with its own database; the extension sections give
// certificates what Qt's verification asks of a CA and of a server.
QByteArray openssl_config() {
    // `req_dn` is empty because `-subj` supplies the whole subject. `policy_any` only requires
    // that a commonName is present.
    QByteArray config =
        "[req]\n"
        "distinguished_name = req_dn\n"
        "[req_dn]\n"
        "[policy_any]\n"
        "commonName = supplied\n"
        "[ca_ext]\n"
        "basicConstraints = critical, CA:TRUE\n"
        "keyUsage = critical, keyCertSign, cRLSign\n"
        "subjectKeyIdentifier = hash\n"
        "[server_ext]\n"
        "basicConstraints = critical, CA:FALSE\n"
        "keyUsage = critical, digitalSignature\n"
        "extendedKeyUsage = serverAuth\n"
        "subjectKeyIdentifier = hash\n"
        "authorityKeyIdentifier = keyid\n"
        "subjectAltName = IP:127.0.0.1, DNS:localhost\n"
        "[other_host_ext]\n"
        "basicConstraints = critical, CA:FALSE\n"
        "keyUsage = critical, digitalSignature\n"
        "extendedKeyUsage = serverAuth\n"
        "subjectKeyIdentifier = hash\n"
        "authorityKeyIdentifier = keyid\n"
        "subjectAltName = DNS:other.invalid\n";
    // The section names must equal the `-name` values issue passes to `openssl ca`, and the
    // `.index` file names must match the files make_test_pki creates. `unique_subject = no` allows
    // the same subject to be signed more than once in one database.
    for (const QByteArray ca : {"test_ca", "untrusted_ca"}) {
        config += "[" + ca + "]\n" + "database = " + ca + ".index\n" + "serial = " + ca + ".serial\n" +
                  "new_certs_dir = .\n"
                  "default_md = sha256\n"
                  "policy = policy_any\n"
                  "unique_subject = no\n";
    }
    return config;
}

// Unlike the shared write_file in test_support, this one creates no folders, so `dir` must already
// exist. A short write counts as a failure.
void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// Any failure throws: a process that will not start, one that runs past 60 seconds, a crash, or a
// non-zero exit code. The message carries standard error when the process finished, and QProcess's
// own error text otherwise.
void run_openssl(const QString& dir, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(QStringLiteral("openssl"), arguments);
    const bool finished = process.waitForFinished(60000);
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return;
    const QString detail =
        finished ? QString::fromLocal8Bit(process.readAllStandardError()) : process.errorString();
    throw std::runtime_error(QString("openssl " + arguments.join(u' ') + " failed: " + detail).toStdString());
}

// Makes the key `name`.key and the certificate `name`.pem signed by the CA `ca` (self-signed when
// `name` is `ca`), valid from a day ago for 30 days.
void issue(const QString& dir, const QString& name, const QString& common_name, const QString& extensions,
           const QString& ca) {
    // Makes an unencrypted P-256 key `name`.key and a request `name`.csr whose subject is only
    // CN=`common_name`.
    run_openssl(dir, {QStringLiteral("req"), QStringLiteral("-config"), kConfigName, QStringLiteral("-new"),
                      QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                      QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-noenc"),
                      QStringLiteral("-keyout"), name + ".key", QStringLiteral("-out"), name + ".csr",
                      QStringLiteral("-subj"), "/CN=" + common_name});

    // Backdating the start by a day keeps the certificate valid even when the verifying side's
    // clock is somewhat behind. The format gives the UTC time in openssl's GeneralizedTime form:
    // fourteen digits followed by Z.
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    const QString format = QStringLiteral("yyyyMMddHHmmss'Z'");
    QStringList sign{QStringLiteral("ca"),          QStringLiteral("-batch"),
                     QStringLiteral("-config"),     kConfigName,
                     QStringLiteral("-name"),       ca,
                     QStringLiteral("-in"),         name + ".csr",
                     QStringLiteral("-out"),        name + ".pem",
                     QStringLiteral("-startdate"),  start.toString(format),
                     QStringLiteral("-enddate"),    start.addDays(30).toString(format),
                     QStringLiteral("-extensions"), extensions,
                     QStringLiteral("-notext"),     QStringLiteral("-rand_serial")};
    // In the self-signed case the CA signs its own request with the key the req step just wrote.
    // Otherwise the CA's `.pem` and `.key` must already exist in `dir`.
    if (name == ca)
        sign << QStringLiteral("-selfsign") << QStringLiteral("-keyfile") << name + ".key";
    else
        sign << QStringLiteral("-cert") << ca + ".pem" << QStringLiteral("-keyfile") << ca + ".key";
    run_openssl(dir, sign);
}

}  // namespace

// Order matters: the configuration and the index files must exist before any `openssl ca` run.
// Both CAs must be issued before the three certificates that depend on them.
TestPki make_test_pki(const QString& dir) {
    const QDir folder(dir);
    write_file(folder.filePath(kConfigName), openssl_config());
    // `openssl ca` needs an existing database file. Truncating it to empty also lets a second run
    // in the same folder start without earlier entries.
    write_file(folder.filePath(QStringLiteral("test_ca.index")), {});
    write_file(folder.filePath(QStringLiteral("untrusted_ca.index")), {});

    const QString test_ca = QStringLiteral("test_ca");
    const QString untrusted_ca = QStringLiteral("untrusted_ca");
    const QString server_ext = QStringLiteral("server_ext");
    issue(dir, test_ca, QStringLiteral("Tunnelyard Test CA"), QStringLiteral("ca_ext"), test_ca);
    issue(dir, untrusted_ca, QStringLiteral("Tunnelyard Untrusted CA"), QStringLiteral("ca_ext"),
          untrusted_ca);
    issue(dir, QStringLiteral("server"), QStringLiteral("127.0.0.1"), server_ext, test_ca);
    issue(dir, QStringLiteral("other_host"), QStringLiteral("other.invalid"),
          QStringLiteral("other_host_ext"), test_ca);
    // Same names and extensions as `server`; only the issuing CA differs, so a verifier that
    // trusts only test_ca must reject it.
    issue(dir, QStringLiteral("untrusted"), QStringLiteral("127.0.0.1"), server_ext, untrusted_ca);

    // Absolute paths stay valid whatever the process's current directory is later.
    const auto path = [&folder](const char* name) { return folder.absoluteFilePath(QLatin1String(name)); };
    // The order follows TestPki's fields: CA certificate, then the certificate and key of server,
    // other_host and untrusted. The untrusted CA's own files are not returned.
    return {path("test_ca.pem"),    path("server.pem"),    path("server.key"),   path("other_host.pem"),
            path("other_host.key"), path("untrusted.pem"), path("untrusted.key")};
}

}  // namespace tunnelyard::testing
