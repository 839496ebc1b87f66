// The file-server client against real TLS servers on 127.0.0.1, and the MD5 digest of files.
#include "provisioning/file_digest.h"
#include "provisioning/file_operations.h"
#include "provisioning/file_server_client.h"
#include "support/fault_server.h"
#include "support/test_pki.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace tunnelyard;
using namespace tunnelyard::testing;

// The PKI and the server are made once for the whole case in initTestCase, and each test gets a
// fresh temporary folder from init. Members are destroyed in reverse order, so the servers stop
// before the PKI folder is removed.
class FileServerClientTest : public QObject {
    Q_OBJECT

    QTemporaryDir pki_dir_;
    TestPki pki_;
    std::unique_ptr<FaultServer> server_;
    std::unique_ptr<QTemporaryDir> folder_;

    // Downloads on a worker thread, as the application does.
    DownloadOutcome download(const QString& url, const QString& local_path,
                             std::chrono::milliseconds silence_limit = 5s) const {
        DownloadOutcome outcome;
        // The lambda captures outcome by reference, which is safe because the thread is joined
        // before outcome is returned.
        std::thread([&] {
            outcome = download_file(QUrl(url), local_path, {pki_.ca_cert, silence_limit});
        }).join();
        return outcome;
    }
    // Joins name onto this test's temporary folder.
    QString path(const QString& name) const { return QDir(folder_->path()).filePath(name); }

private Q_SLOTS:
    void initTestCase() {
        pki_ = make_test_pki(pki_dir_.path());
        server_ = std::make_unique<FaultServer>(pki_);
    }
    void init() { folder_ = std::make_unique<QTemporaryDir>(); }

    void md5_matches_rfc_1321_test_suite_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << QByteArray("") << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("a") << QByteArray("a") << "0cc175b9c0f1b6a831c399e269772661";
        QTest::newRow("abc") << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72";
        QTest::newRow("message digest") << QByteArray("message digest") << "f96b697d7cb7938d525a2f31aaf161d0";
        QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                                  << "c3fcd3d76192e4007dfb496cca67e13b";
        QTest::newRow("alphanumeric")
            << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
            << "d174ab98d277d9f5a5611c2c9f419d9f";
        QTest::newRow("digits") << QByteArray("1234567890").repeated(8) << "57edf4a22be3c955ac49da2e2107b67a";
    }
    void md5_matches_rfc_1321_test_suite() {
        QFETCH(QByteArray, content);
        write_file(path("f"), content);
        // value_or(QString()) turns a missing digest into an empty string, which then fails the
        // comparison instead of throwing.
        QTEST(md5_file_digest(path("f")).value_or(QString()), "digest");
    }

    void md5_reads_in_pieces_like_the_whole() {
        // Sizes of one, three and just over three 4096-byte blocks, and one just under a block.
        // Each byte is char(i * 7 + size), so the contents vary within a file and differ from one
        // size to the next.
        for (const qsizetype size : {4096, 3 * 4096, 3 * 4096 + 1, 4095}) {
            QByteArray content(size, '\0');
            for (qsizetype i = 0; i < size; ++i) content[i] = char(i * 7 + size);
            write_file(path("f"), content);
            QCOMPARE(md5_file_digest(path("f")).value(),
                     QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
        }
        // One byte differs, the digest differs; same bytes, same digest.
        write_file(path("g"), QByteArray(4096, 'x'));
        write_file(path("h"), QByteArray(4096, 'x'));
        QCOMPARE(md5_file_digest(path("g")), md5_file_digest(path("h")));
        // The file keeps the same length of 4096 bytes and only its last byte changes.
        write_file(path("h"), QByteArray(4095, 'x') + 'y');
        QVERIFY(md5_file_digest(path("g")) != md5_file_digest(path("h")));
    }

    void md5_of_nothing_and_of_a_folder() {
        // A missing file gives nullopt, while a folder throws FileError.
        QCOMPARE(md5_file_digest(path("none")), std::nullopt);
        QDir(folder_->path()).mkdir(QStringLiteral("folder"));
        QVERIFY_THROWS_EXCEPTION(FileError, md5_file_digest(path("folder")));
    }

    void downloads_the_whole_body() {
        // "kubeconfig\n" is 11 bytes, so the body is 11 × 50000 = 550000 bytes.
        const QByteArray body = QByteArray("kubeconfig\n").repeated(50000);
        server_->set_file("/logfile/config_test02", body);
        // The target already holds other content, and the exact read-back shows the download
        // replaced it completely.
        write_file(path("config.tmp"), "older and longer content than nothing");
        const DownloadOutcome outcome =
            download(server_->base_url() + "/logfile/config_test02", path("config.tmp"));
        QCOMPARE(outcome.kind, DownloadOutcome::Kind::Completed);
        QCOMPARE(read_file(path("config.tmp")), body);
        QCOMPARE(server_->last_user_agent(), QByteArray("Tunnelyard-Manager/1.0"));
        // After a success, no partial file is left next to the target.
        QVERIFY(!QFile::exists(partial_file_name(path("config.tmp"))));
    }

    void empty_body_is_an_empty_file() {
        const DownloadOutcome outcome = download(server_->base_url() + "/empty", path("empty"));
        QCOMPARE(outcome.kind, DownloadOutcome::Kind::Completed);
        QVERIFY(QFile::exists(path("empty")));
        QCOMPARE(read_file(path("empty")), QByteArray());
    }

    void redirects_are_followed() {
        server_->set_file("/logfile/target", "target body");
        // The server is sent to a path that redirects three times before it reaches
        // /logfile/target.
        const DownloadOutcome outcome =
            download(server_->base_url() + "/redirect/3/logfile/target", path("t"));
        QCOMPARE(outcome.kind, DownloadOutcome::Kind::Completed);
        QCOMPARE(read_file(path("t")), QByteArray("target body"));
    }

    void request_failures_leave_the_local_file_alone_data() {
        QTest::addColumn<QString>("url_path");
        // The certificate kind is stored as an int and converted back to FaultServer::Certificate
        // in the test.
        QTest::addColumn<int>("certificate");
        QTest::newRow("404") << "/logfile/none" << int(FaultServer::Certificate::Good);
        QTest::newRow("500") << "/status/500" << int(FaultServer::Certificate::Good);
        QTest::newRow("403") << "/status/403" << int(FaultServer::Certificate::Good);
        QTest::newRow("body cut off") << "/truncated" << int(FaultServer::Certificate::Good);
        QTest::newRow("silent mid-body") << "/stall" << int(FaultServer::Certificate::Good);
        QTest::newRow("silent before headers") << "/stall-headers" << int(FaultServer::Certificate::Good);
        QTest::newRow("redirect loop") << "/loop" << int(FaultServer::Certificate::Good);
        QTest::newRow("https to http") << "/to-http/empty" << int(FaultServer::Certificate::Good);
        QTest::newRow("certificate for another host") << "/empty" << int(FaultServer::Certificate::OtherHost);
        QTest::newRow("certificate from an untrusted CA")
            << "/empty" << int(FaultServer::Certificate::Untrusted);
    }
    void request_failures_leave_the_local_file_alone() {
        QFETCH(QString, url_path);
        QFETCH(int, certificate);
        // A FaultServer's certificate is fixed when it is built, so the bad-certificate rows each
        // get a server of their own for this row.
        FaultServer* server = server_.get();
        std::unique_ptr<FaultServer> other;
        if (certificate != int(FaultServer::Certificate::Good)) {
            other = std::make_unique<FaultServer>(pki_, FaultServer::Certificate(certificate));
            server = other.get();
        }
        write_file(path("existing"), "old content");
        // A temporary file left by an interrupted run goes too.
        write_file(partial_file_name(path("existing")), "stale");
        // The 1 s silence limit makes the stall rows fail quickly.
        const DownloadOutcome outcome = download(server->base_url() + url_path, path("existing"), 1s);
        QCOMPARE(outcome.kind, DownloadOutcome::Kind::RequestFailed);
        QVERIFY(!outcome.error.isEmpty());
        QCOMPARE(read_file(path("existing")), QByteArray("old content"));
        QVERIFY(!QFile::exists(partial_file_name(path("existing"))));

        // A failed download to a path that did not exist before creates no file there.
        const DownloadOutcome fresh = download(server->base_url() + url_path, path("new"), 1s);
        QCOMPARE(fresh.kind, DownloadOutcome::Kind::RequestFailed);
        QVERIFY(!QFile::exists(path("new")));
    }

    void only_https_urls_are_fetched() {
        // A plain http URL on the server's own port, a string that is not a URL, and an empty
        // string all fail before any file is written.
        for (const QString& url : {QStringLiteral("http://127.0.0.1:%1/empty").arg(server_->port()),
                                   QStringLiteral("not a url"), QString()}) {
            QCOMPARE(download(url, path("x")).kind, DownloadOutcome::Kind::RequestFailed);
            QVERIFY(!QFile::exists(path("x")));
        }
    }

    void a_missing_folder_is_a_local_failure() {
        server_->set_file("/logfile/config_test03", "content");
        const DownloadOutcome outcome =
            download(server_->base_url() + "/logfile/config_test03", path("missing/config_test03.tmp"));
        QCOMPARE(outcome.kind, DownloadOutcome::Kind::LocalFailed);
        QVERIFY(!outcome.error.isEmpty());
    }

    void the_application_logs_each_outcome() {
        ScratchHome scratch;
        Settings settings = fast_settings();
        // The application must trust the test CA to reach the TLS server.
        settings.ca_bundle = pki_.ca_cert;
        App app = start_app_and_wait(settings);
        server_->set_file("/logfile/config_test02", "x");
        const int before = app.log_lines().size();
        bool results[3] = {};
        // The three downloads run in order on one worker thread; processEvents afterwards delivers
        // their log lines to the GUI thread.
        std::thread([&] {
            results[0] = app.gui->download_cloud_config(
                "config_test02", server_->base_url() + "/logfile/config_test02", path("a"));
            results[1] =
                app.gui->download_cloud_config("应用程序", server_->base_url() + "/status/404", path("b"));
            // The URL here is valid, but the target folder is missing, so this local failure logs
            // a different line from the 404 above.
            results[2] = app.gui->download_cloud_config(
                "config_test03", server_->base_url() + "/logfile/config_test02", path("missing/c"));
        }).join();
        QCoreApplication::processEvents();
        QVERIFY(results[0] && !results[1] && !results[2]);
        compare_log_lines(
            app.log_lines_after(before),
            {"正在从云端下载 config_test02 配置文件...", "config_test02 配置文件下载成功",
             "正在从云端下载 应用程序 配置文件...", "下载 应用程序 配置文件失败: *",
             "正在从云端下载 config_test03 配置文件...", "下载 config_test03 配置文件时发生错误: *"});
    }
};

QTEST_MAIN(FileServerClientTest)
#include "test_file_server_client.moc"
