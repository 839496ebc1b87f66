// The test servers against a plain QNetworkAccessManager on a worker thread, as the application
// uses it: the fault server's files and faults, certificate checks, and nginx.
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/test_pki.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <thread>

using namespace tunnelyard::testing;
using namespace std::chrono_literals;

namespace {

// Outcome of one request: the network error, the HTTP status (0 when the reply carried none) and
// the body bytes read.
struct Download {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
};

// A zero timeout and an empty user agent leave Qt's defaults in place.
struct Options {
    int transfer_timeout_ms = 0;
    QByteArray user_agent;
    // Aborts the transfer once this many body bytes have arrived.
    std::optional<qint64> abort_after;
};

Options with_transfer_timeout(int milliseconds) {
    Options options;
    options.transfer_timeout_ms = milliseconds;
    return options;
}

Options aborting_after(qint64 bytes) {
    Options options;
    options.abort_after = bytes;
    return options;
}

// Downloads `url` on a worker thread with its own event loop, trusting only the test CA.
Download download(const QString& url, const QString& ca_cert, const Options& options = {}) {
    Download result;
    // The lambda captures by reference; join() blocks the caller, so result and options outlive
    // the thread.
    std::thread([&] {
        QNetworkAccessManager manager;
        QNetworkRequest request{QUrl(url)};
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Clearing the CA list before adding the test CA drops the system roots, so a certificate
        // from any other issuer fails the handshake.
        ssl.setCaCertificates({});
        ssl.addCaCertificates(ca_cert);
        request.setSslConfiguration(ssl);
        // Redirects are followed except from https to http, which the to-http case relies on.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        if (options.transfer_timeout_ms > 0) request.setTransferTimeout(options.transfer_timeout_ms);
        if (!options.user_agent.isEmpty()) request.setRawHeader("User-Agent", options.user_agent);

        QNetworkReply* reply = manager.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // When aborting, the body is collected as it arrives; e.g. abort_after 1 aborts on the
        // first readyRead that brings any byte.
        if (options.abort_after)
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
                result.body += reply->readAll();
                if (result.body.size() >= *options.abort_after) reply->abort();
            });
        loop.exec();
        result.error = reply->error();
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An aborted reply is closed and has nothing more to read.
        if (reply->isOpen()) result.body += reply->readAll();
        // The reply is deleted before the manager goes out of scope at the end of the thread.
        delete reply;
    }).join();
    return result;
}

// Byte i is i*7 mod 251, e.g. i = 36 gives 252 mod 251 = 1; since 251 is prime the bytes repeat
// only every 251 positions, so shifted or dropped chunks show up in comparisons.
QByteArray pattern(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) bytes[i] = char(i * 7 % 251);
    return bytes;
}

}  // namespace

// The PKI is made once; each test starts its own server.
class TestServersTest : public QObject {
    Q_OBJECT

    QTemporaryDir pki_dir_;
    TestPki pki_;

private Q_SLOTS:
    void initTestCase() { pki_ = make_test_pki(pki_dir_.path()); }

    void set_file_downloads_intact_and_is_counted() {
        FaultServer server(pki_);
        const QByteArray body = pattern(300000);
        server.set_file(QStringLiteral("/logfile/config_test02"), body);

        Options options;
        options.user_agent = "Tunnelyard-test/1";
        const Download got = download(server.base_url() + "/logfile/config_test02", pki_.ca_cert, options);

        QCOMPARE(got.error, QNetworkReply::NoError);
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, body);
        // The first download counts once; the 404 after remove_file still counts, giving 2.
        QCOMPARE(server.request_count(QStringLiteral("/logfile/config_test02")), 1);
        QCOMPARE(server.last_user_agent(), QByteArray("Tunnelyard-test/1"));
        // Header names are recorded in lower case.
        QVERIFY(server.last_request_header_names().contains("host"));
        QVERIFY(server.last_request_header_names().contains("user-agent"));

        server.remove_file(QStringLiteral("/logfile/config_test02"));
        QCOMPARE(download(server.base_url() + "/logfile/config_test02", pki_.ca_cert).status, 404);
        QCOMPARE(server.request_count(QStringLiteral("/logfile/config_test02")), 2);
    }

    // Paths the server answers without any set_file.
    void built_in_answers() {
        FaultServer server(pki_);

        const Download missing = download(server.base_url() + "/nothing-here", pki_.ca_cert);
        QCOMPARE(missing.error, QNetworkReply::ContentNotFoundError);
        QCOMPARE(missing.status, 404);

        const Download failing = download(server.base_url() + "/status/503", pki_.ca_cert);
        QCOMPARE(failing.error, QNetworkReply::ServiceUnavailableError);
        QCOMPARE(failing.status, 503);

        const Download empty = download(server.base_url() + "/empty", pki_.ca_cert);
        QCOMPARE(empty.error, QNetworkReply::NoError);
        QCOMPARE(empty.status, 200);
        QVERIFY(empty.body.isEmpty());

        const Download truncated = download(server.base_url() + "/truncated", pki_.ca_cert);
        QCOMPARE(truncated.error, QNetworkReply::RemoteHostClosedError);
        // The connection closes mid-body, so fewer than 100000 bytes arrive and the error is
        // RemoteHostClosed.
        QVERIFY(truncated.body.size() < 100000);
    }

    void stall_times_out() {
        FaultServer server(pki_);
        for (const char* path : {"/stall", "/stall-headers"}) {
            QElapsedTimer timer;
            timer.start();
            const Download got =
                download(server.base_url() + path, pki_.ca_cert, with_transfer_timeout(1000));
            // Both paths hit the 1 s transfer timeout, reported as OperationCanceled; the 900 ms
            // to 10 s window allows for timer slack.
            QCOMPARE(got.error, QNetworkReply::OperationCanceledError);
            QVERIFY2(timer.elapsed() >= 900 && timer.elapsed() < 10000, path);
        }
    }

    void redirects() {
        FaultServer server(pki_);
        server.set_file(QStringLiteral("/logfile/config_test03"), "kubeconfig\n");

        const Download chain =
            download(server.base_url() + "/redirect/3/logfile/config_test03", pki_.ca_cert);
        QCOMPARE(chain.error, QNetworkReply::NoError);
        QCOMPARE(chain.body, QByteArray("kubeconfig\n"));
        // Qt 6.4 sometimes repeats the GET of a URL that redirects; the target is fetched once.
        QVERIFY(server.request_count(QStringLiteral("/redirect/0/logfile/config_test03")) >= 1);
        QCOMPARE(server.request_count(QStringLiteral("/logfile/config_test03")), 1);

        // /loop never ends, so Qt's redirect limit is exhausted.
        QCOMPARE(download(server.base_url() + "/loop", pki_.ca_cert).error,
                 QNetworkReply::TooManyRedirectsError);
        QCOMPARE(download(server.base_url() + "/to-http/logfile/config_test03", pki_.ca_cert).error,
                 QNetworkReply::InsecureRedirectError);
    }

    void throttled_file_arrives_slowly_and_intact() {
        FaultServer server(pki_);
        const QByteArray body = pattern(10000);
        server.set_file(QStringLiteral("/slow"), body);
        server.set_throttle(1000, 30ms);

        QElapsedTimer timer;
        timer.start();
        const Download got = download(server.base_url() + "/slow", pki_.ca_cert, with_transfer_timeout(1000));
        QCOMPARE(got.error, QNetworkReply::NoError);
        QCOMPARE(got.body, body);
        // The 250 ms floor shows the throttle took effect; Qt's transfer timeout fires only when
        // no data moves for 1 s, so a slow but steady body still succeeds.
        QVERIFY(timer.elapsed() >= 250);
    }

    void survives_aborting_clients_and_many_connections() {
        FaultServer server(pki_);
        server.set_file(QStringLiteral("/big"), pattern(2000000));
        server.set_file(QStringLiteral("/small"), "small");
        // Aborting after the first byte, at full speed and then throttled, must leave the server
        // able to answer 30 more requests in a row.
        const Download aborted = download(server.base_url() + "/big", pki_.ca_cert, aborting_after(1));
        QCOMPARE(aborted.error, QNetworkReply::OperationCanceledError);

        server.set_throttle(100, 20ms);
        const Download aborted_slow = download(server.base_url() + "/big", pki_.ca_cert, aborting_after(1));
        QCOMPARE(aborted_slow.error, QNetworkReply::OperationCanceledError);
        // Throttle reset to 0 and 0 ms before the repeated requests.
        server.set_throttle(0, 0ms);

        for (int i = 0; i < 30; ++i)
            QCOMPARE(download(server.base_url() + "/small", pki_.ca_cert).body, QByteArray("small"));
        QCOMPARE(server.request_count(QStringLiteral("/small")), 30);
    }

    void wrong_certificates_fail_the_handshake() {
        // Both a certificate for another host and one from an untrusted issuer fail the handshake
        // before any request reaches the server, so the count stays 0.
        for (const FaultServer::Certificate certificate :
             {FaultServer::Certificate::OtherHost, FaultServer::Certificate::Untrusted}) {
            FaultServer server(pki_, certificate);
            server.set_file(QStringLiteral("/file"), "secret");
            const Download got = download(server.base_url() + "/file", pki_.ca_cert);
            QCOMPARE(got.error, QNetworkReply::SslHandshakeFailedError);
            QVERIFY(got.body.isEmpty());
            QCOMPARE(server.request_count(QStringLiteral("/file")), 0);
        }
    }

    void nginx_serves_files() {
        QTemporaryDir root;
        QTemporaryDir work;
        QDir(root.path()).mkpath(QStringLiteral("logfile"));
        const QByteArray body = pattern(200000);
        QFile file(QDir(root.path()).filePath(QStringLiteral("logfile/config_test02")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(body);
        file.close();

        NginxServer nginx(pki_, root.path(), work.path());
        QString error;
        // A failed start reports its reason through error, shown as the failure message.
        QVERIFY2(nginx.start(&error), qPrintable(error));

        const Download got = download(nginx.base_url() + "/logfile/config_test02", pki_.ca_cert);
        QCOMPARE(got.error, QNetworkReply::NoError);
        QCOMPARE(got.body, body);
        QCOMPARE(download(nginx.base_url() + "/logfile/config_test03", pki_.ca_cert).status, 404);
    }
};

// No GUI is needed, only networking and event loops.
QTEST_GUILESS_MAIN(TestServersTest)
#include "test_test_servers.moc"
