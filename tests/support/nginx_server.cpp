/*
 * Runs nginx as a child process for tests. start picks a free port, writes nginx.conf into
 * work_dir, launches nginx with that prefix and error log, and then polls until this instance
 * answers. A random instance_ value is sent in an added header, so this nginx can be told apart
 * from another program that took the port. Losing the port ("Address already in use") leads to
 * another attempt, up to five in all; any other failure returns false with the log attached.
 */
#include "support/nginx_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>

#include <unistd.h>

namespace tunnelyard::testing {

namespace {

const QString kNginx = QStringLiteral("/usr/sbin/nginx");
constexpr int kStartAttempts = 5;

// A port nobody listens on now; nginx may still lose it to another program before it binds.
quint16 free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // The probe closes when it goes out of scope, which frees the port again.
    return probe.serverPort();
}

// A string for nginx's configuration, quoted.
QString quoted(QString text) {
    // Backslashes are doubled before quotes are escaped, so the escape backslashes are not doubled
    // a second time. Example: a"b becomes "a\"b".
    text.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + text + u'"';
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether this nginx answers HTTPS on `port`: its answers carry `instance` in a header, so another
// program that took the port meanwhile does not count.
bool nginx_answers(quint16 port, const QString& ca_cert, const QByteArray& instance, QString* failure) {
    QSslSocket socket;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(ca_cert));
    socket.setSslConfiguration(ssl);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // With the PKI's CA set, an untrusted certificate makes the handshake fail here.
    if (!socket.waitForEncrypted(2000)) {
        *failure = socket.errorString();
        return false;
    }
    // A HEAD request over HTTP/1.0 gets headers only. Reading continues until the blank line, or
    // until 2 seconds pass without data.
    socket.write("HEAD / HTTP/1.0\r\n\r\n");
    QByteArray answer;
    while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(2000)) answer += socket.readAll();
    *failure = QStringLiteral("unexpected answer: ") + QString::fromLatin1(answer);
    // Matching with \r\n on both sides means only a header line with exactly this value counts.
    return answer.contains(QByteArray("\r\nX-Test-Instance: " + instance + "\r\n"));
}

}  // namespace

NginxServer::NginxServer(const TestPki& pki, const QString& root_dir, const QString& work_dir)
    : pki_(pki),
      root_dir_(QDir(root_dir).absolutePath()),
      work_dir_(QDir(work_dir).absolutePath()),
      instance_(QByteArray::number(QRandomGenerator::global()->generate64(), 16)) {}

NginxServer::~NginxServer() {
    if (process_.state() == QProcess::NotRunning) return;
    // terminate() asks nginx to stop and allows it 10 seconds before kill().
    process_.terminate();
    if (process_.waitForFinished(10000)) return;
    process_.kill();
    process_.waitForFinished();
}

bool NginxServer::start(QString* error) {
    const QDir work(work_dir_);
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const quint16 port = free_port();
        if (!write_config(port, error)) return false;
        // The old log is removed so that the "Address already in use" check reads only this
        // attempt's output.
        QFile::remove(work.filePath(QStringLiteral("error.log")));
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(work.filePath(QStringLiteral("nginx.out")));
        process_.setWorkingDirectory(work_dir_);
        process_.start(kNginx, {QStringLiteral("-p"), work_dir_ + u'/', QStringLiteral("-c"),
                                work.filePath(QStringLiteral("nginx.conf")), QStringLiteral("-e"),
                                work.filePath(QStringLiteral("error.log"))});
        if (!process_.waitForStarted()) {
            *error = kNginx + QStringLiteral(" does not start: ") + process_.errorString();
            return false;
        }
        QString failure;
        switch (wait_until_serving(port, &failure)) {
            case Outcome::Serving:
                port_ = port;
                return true;
            case Outcome::TimedOut:
                // Killing and waiting leaves the process not running, so the destructor has
                // nothing more to stop.
                process_.kill();
                process_.waitForFinished();
                *error =
                    QStringLiteral("nginx does not answer on port %1: %2\n%3").arg(port).arg(failure, log());
                return false;
            case Outcome::Exited:
                // Another program took the port first: try another one.
                if (log().contains(QStringLiteral("Address already in use"))) continue;
                *error = QStringLiteral("nginx exited with %1:\n%2").arg(process_.exitCode()).arg(log());
                return false;
        }
    }
    *error = QStringLiteral("nginx found no free port:\n") + log();
    return false;
}

QString NginxServer::base_url() const {
    return QStringLiteral("https://127.0.0.1:") + QString::number(port_);
}

bool NginxServer::write_config(quint16 port, QString* error) const {
    const QDir work(work_dir_);
    const auto in_work = [&work](const char* name) { return quoted(work.filePath(QLatin1String(name))); };
    // In the foreground as one process, so that QProcess owns nginx itself. Run by root, nginx
    // would hand its work to nobody, who may not read the test's files.
    const QString config =
        QStringLiteral(R"(daemon off;
master_process off;
worker_processes 1;
%1pid %2;
events { worker_connections 64; }
http {
    access_log %3;
    client_body_temp_path %4;
    proxy_temp_path %5;
    fastcgi_temp_path %6;
    uwsgi_temp_path %7;
    scgi_temp_path %8;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:%9 ssl;
        ssl_certificate %10;
        ssl_certificate_key %11;
        root %12;
        add_header X-Test-Instance %13 always;
    }
}
)")
            .arg(geteuid() == 0 ? QStringLiteral("user root;\n") : QString(), in_work("nginx.pid"),
                 in_work("access.log"), in_work("client_body_temp"), in_work("proxy_temp"),
                 in_work("fastcgi_temp"), in_work("uwsgi_temp"), in_work("scgi_temp"), QString::number(port),
                 quoted(pki_.server_cert), quoted(pki_.server_key), quoted(root_dir_),
                 QString::fromLatin1(instance_));
    QFile file(work.filePath(QStringLiteral("nginx.conf")));
    const QByteArray bytes = config.toUtf8();
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size())
        return true;
    *error = QStringLiteral("cannot write ") + file.fileName();
    return false;
}

NginxServer::Outcome NginxServer::wait_until_serving(quint16 port, QString* failure) {
    // The deadline is checked between probes, and each probe can wait up to 2 seconds, so the
    // total wait can pass 10 seconds.
    const QDeadlineTimer deadline(10000);
    while (!nginx_answers(port, pki_.ca_cert, instance_, failure)) {
        // waitForFinished(100) also serves as the pause between probes; if nginx ends during it,
        // the result is Exited.
        if (process_.state() == QProcess::NotRunning || process_.waitForFinished(100)) return Outcome::Exited;
        if (deadline.hasExpired()) return Outcome::TimedOut;
    }
    return Outcome::Serving;
}

QString NginxServer::log() const {
    const QDir work(work_dir_);
    // The error log comes first, followed by nginx's merged stdout and stderr.
    return QString::fromLocal8Bit(read_file(work.filePath(QStringLiteral("error.log"))) +
                                  read_file(work.filePath(QStringLiteral("nginx.out"))));
}

}  // namespace tunnelyard::testing
