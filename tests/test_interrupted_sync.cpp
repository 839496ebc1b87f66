// Killing the application at random moments of its kubeconfig sync never leaves a kubeconfig
// file half written under its final name, and the next start recovers.
#include "support/fault_server.h"
#include "support/test_pki.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

using namespace tunnelyard;
using namespace tunnelyard::testing;

namespace {

// A version of a kubeconfig file: large enough that a download takes a while.
QByteArray version(char mark, int kib) {
    return QByteArray(kib * 1024, mark);
}

}  // namespace

class InterruptedSyncTest : public QObject {
    Q_OBJECT

    QTemporaryDir pki_dir_;
    TestPki pki_;

    void start_child(QProcess& child, const ScratchHome& scratch, const FaultServer& server) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), scratch.home());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        child.setWorkingDirectory(scratch.resources());
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(TUNNELYARD_SYNC_CHILD_PATH), {server.base_url(), pki_.ca_cert});
        QVERIFY(child.waitForStarted());
    }

private Q_SLOTS:
    void initTestCase() { pki_ = make_test_pki(pki_dir_.path()); }

    void kubeconfig_files_are_old_or_new_never_partial() {
        ScratchHome scratch;
        scratch.place_standin();
        FaultServer server(pki_);
        server.set_throttle(32 * 1024, std::chrono::milliseconds(4));
        const QStringList files{"config_test02", "config_test03"};
        QList<QByteArray> versions{version('O', 64)};
        for (const QString& file : files)
            write_file(QDir(scratch.program_folder()).filePath(file), versions.first());

        QRandomGenerator random(16122026);
        const int rounds = 25;
        for (int round = 0; round < rounds; ++round) {
            // Every round the server holds something new, so every sync replaces the files.
            versions << version(char('a' + round), 256 + round);
            for (const QString& file : files) server.set_file("/logfile/" + file, versions.last());
            QProcess child;
            start_child(child, scratch, server);
            QTest::qWait(int(random.bounded(700)));
            child.kill();
            QVERIFY(child.waitForFinished(10000));
            for (const QString& file : files) {
                const QByteArray content = read_file(QDir(scratch.program_folder()).filePath(file));
                QVERIFY2(versions.contains(content),
                         qPrintable(QStringLiteral("%1 holds %2 bytes of no version after round %3")
                                        .arg(file)
                                        .arg(content.size())
                                        .arg(round)));
            }
        }

        // Left alone, the next start brings both files up to date.
        QProcess child;
        start_child(child, scratch, server);
        for (const QString& file : files)
            QTRY_COMPARE_WITH_TIMEOUT(read_file(QDir(scratch.program_folder()).filePath(file)),
                                      versions.last(), 30000);
        child.kill();
        QVERIFY(child.waitForFinished(10000));
    }
};

QTEST_MAIN(InterruptedSyncTest)
#include "test_interrupted_sync.moc"
