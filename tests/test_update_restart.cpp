// A real self-update on Linux: a signed newer build served by nginx replaces the running
// executable through the update script, and the restarted build finds itself up to date.
#include "selfupdate/build_signature.h"
#include "support/nginx_server.h"
#include "support/test_pki.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>

using namespace tunnelyard;
using namespace tunnelyard::testing;

namespace {

// The mirrored logs of every child process so far, by process id.
QMap<qint64, QString> child_logs(const QString& folder) {
    QMap<qint64, QString> logs;
    for (const QFileInfo& file : QDir(folder).entryInfoList({"*.log"}, QDir::Files))
        logs.insert(file.baseName().toLongLong(), QString::fromUtf8(read_file(file.filePath())));
    return logs;
}

}  // namespace

class UpdateRestartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signed_build_replaces_the_executable_and_restarts() {
        QTemporaryDir work;
        const QString root = work.path();
        QDir().mkpath(QDir(root).filePath("pki"));
        const TestPki pki = make_test_pki(QDir(root).filePath("pki"));
        const KeyPair keys = generate_key_pair();

        // The running build (unsigned: a development build counts as build 0) in a folder with a blank.
        const QString exe_folder = QDir(root).filePath("installed app");
        QDir().mkpath(exe_folder);
        const QString executable = QDir(exe_folder).filePath("Tunnelyard_Manager");
        copy_executable(QStringLiteral(TUNNELYARD_UPDATE_CHILD_PATH), executable);

        // The file server holds a signed build 3 of the same program and both kubeconfig files.
        const QString served = QDir(root).filePath("served");
        QDir().mkpath(served + "/logfile");
        QVERIFY(sign_build(executable, served + "/logfile/Tunnelyard_Manager", keys, 3, BuildPlatform::Linux,
                           1765000000)
                    .isEmpty());
        QFile(served + "/logfile/config_test02").open(QIODevice::WriteOnly);
        QFile(served + "/logfile/config_test03").open(QIODevice::WriteOnly);
        const QByteArray newer = read_file(served + "/logfile/Tunnelyard_Manager");
        QDir().mkpath(QDir(root).filePath("nginx"));
        NginxServer nginx(pki, served, QDir(root).filePath("nginx"));
        QString error;
        QVERIFY2(nginx.start(&error), qPrintable(error));

        ScratchHome scratch;
        scratch.place_standin();
        const QString logs = QDir(root).filePath("logs");
        QDir().mkpath(logs);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", scratch.home());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("TUNNELYARD_CHILD_SERVER", nginx.base_url());
        environment.insert("TUNNELYARD_CHILD_CA", pki.ca_cert);
        environment.insert("TUNNELYARD_CHILD_KEY", QString::fromLatin1(keys.public_key.toHex()));
        environment.insert("TUNNELYARD_CHILD_LOG_DIR", logs);

        QProcess first;
        first.setProcessEnvironment(environment);
        first.setWorkingDirectory(exe_folder);
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        first.start(executable, {});
        QVERIFY(first.waitForStarted());
        const qint64 first_pid = first.processId();
        // It finds the newer build, shows that it restarts, and ends 3 seconds later.
        QVERIFY2(first.waitForFinished(60000), "the application did not end for the update");
        QVERIFY2(child_logs(logs).value(first_pid).contains("更新脚本创建成功"),
                 qPrintable(child_logs(logs).value(first_pid)));

        // About 2 seconds later the script has replaced the executable and cleaned up.
        QTRY_COMPARE_WITH_TIMEOUT(read_file(executable), newer, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QDir(exe_folder).filePath("Tunnelyard_Manager_new")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QDir(exe_folder).filePath("update.sh")), 10000);
        QVERIFY(QFileInfo(executable).isExecutable());

        // The restarted build fetched the build again and found itself up to date.
        qint64 restarted = 0;
        const auto find_restarted = [&] {
            const QMap<qint64, QString> all = child_logs(logs);
            for (auto it = all.begin(); it != all.end(); ++it)
                if (it.key() != first_pid && it.value().contains("应用程序已是最新版本"))
                    restarted = it.key();
            return restarted != 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(find_restarted(), 60000);
        ::kill(pid_t(restarted), SIGKILL);
    }
};

QTEST_MAIN(UpdateRestartTest)
#include "test_update_restart.moc"
