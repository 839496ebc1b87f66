// Start-up provisioning and the kubeconfig sync against a fault-injecting TLS server and, end to
// end, against nginx.
#include "provisioning/dialog_position.h"
#include "support/fault_server.h"
#include "support/nginx_server.h"
#include "support/test_pki.h"
#include "support/test_support.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

using namespace tunnelyard;
using namespace tunnelyard::testing;

namespace {

// The provisioning and sync lines of the log: everything before start-up recovery.
QStringList provisioning_lines(const App& app) {
    const QStringList all = app.log_lines();
    return all.mid(0, all.size() - app.recovery_log_lines().size());
}

const QString kSyncTitle = QStringLiteral("配置文件同步");

}  // namespace

// Each test gets a fresh ScratchHome from init() and drops it in cleanup(). The PKI and the
// FaultServer are built once in initTestCase() and shared by every test, so a test that changes
// the server (files, throttle) must undo it, or init() must.
class ProvisioningTest : public QObject {
    Q_OBJECT

    QTemporaryDir pki_dir_;
    // Filled in initTestCase() from pki_dir_. Members are destroyed in reverse order, so server_
    // is torn down before the PKI files and their directory go away.
    TestPki pki_;
    // One server for the whole run. Because it is shared, init() removes both kubeconfig paths,
    // and request counts are read as deltas rather than absolute values.
    std::unique_ptr<FaultServer> server_;
    std::unique_ptr<ScratchHome> scratch_;

    // Adds the server URL and the test CA bundle to the fast settings, so TLS verification
    // succeeds against the test authority. The one-second network silence limit keeps a stalled
    // transfer from holding up a test. Tests that use fast_settings() directly expect every
    // download to fail.
    Settings settings_for(const QString& base_url) const {
        Settings settings = fast_settings();
        settings.file_server_url = base_url;
        settings.ca_bundle = pki_.ca_cert;
        settings.network_silence_limit = 1s;
        return settings;
    }
    // packaged() names a file in the resources folder that provisioning copies from. installed()
    // names the same file in the program folder it copies to.
    QString packaged(const QString& name) const { return QDir(scratch_->resources()).filePath(name); }
    QString installed(const QString& name) const { return QDir(scratch_->program_folder()).filePath(name); }

    // The packaged resources: the stand-in as the tool and both kubeconfig files.
    void package_resources() const {
        // copy_executable is used rather than write_file so the source has permission bits worth
        // comparing after installation.
        copy_executable(QStringLiteral(TUNNELYARD_STANDIN_PATH), packaged("kubevpn_linux"));
        write_file(packaged("config_test02"), "packaged 02\n");
        write_file(packaged("config_test03"), "packaged 03\n");
    }

private Q_SLOTS:
    // Runs once before all tests, so every test trusts the same CA.
    void initTestCase() {
        pki_ = make_test_pki(pki_dir_.path());
        server_ = std::make_unique<FaultServer>(pki_);
    }
    // Removing both paths means a test that sets no server file gets a 404 for it.
    void init() {
        scratch_ = std::make_unique<ScratchHome>();
        server_->remove_file("/logfile/config_test02");
        server_->remove_file("/logfile/config_test03");
    }
    // Deleting the scratch home here keeps files from one test out of the next.
    void cleanup() { scratch_.reset(); }

    void first_start_with_the_server_unreachable_uses_the_packaged_files() {
        package_resources();
        {
            QFile tool(packaged("kubevpn_linux"));
            QVERIFY(tool.open(QIODevice::ReadWrite));
            QVERIFY(tool.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000),
                                     QFileDevice::FileModificationTime));
        }
        // Created before the app starts, so it records every dialog the start-up opens.
        DialogRecorder dialogs;
        // fast_settings() has no reachable file server, so the update check and both downloads
        // fail and the packaged kubeconfigs are what get installed.
        App app = start_app_and_wait(fast_settings());

        // The kubeconfig copies come after the whole sync has finished. The starred entries leave
        // the varying error text open.
        compare_log_lines(
            provisioning_lines(app),
            {"正在检查和复制必需文件...", "正在复制 kubevpn.exe 到 Program Files...", "kubevpn.exe 复制完成",
             "开始同步云端配置文件...", "正在检查应用程序更新...", "正在从云端下载 应用程序 配置文件...",
             "下载 应用程序 配置文件失败: *", "检查应用程序更新失败",
             "正在从云端下载 config_test02 配置文件...", "下载 config_test02 配置文件失败: *",
             "正在从云端下载 config_test03 配置文件...", "下载 config_test03 配置文件失败: *",
             "云端配置文件同步完成", "正在复制 test02 配置文件到 Program Files...", "test02 配置文件复制完成",
             "正在复制 test03 配置文件到 Program Files...", "test03 配置文件复制完成"});
        // The downloads failed, so the installed files hold exactly the packaged bytes.
        QCOMPARE(read_file(installed("config_test02")), QByteArray("packaged 02\n"));
        QCOMPARE(read_file(installed("config_test03")), QByteArray("packaged 03\n"));
        // The tool keeps its permission bits and times, and runs: recovery found no connection.
        const QFileInfo tool(installed("kubevpn_linux"));
        QVERIFY(tool.isExecutable());
        QCOMPARE(tool.permissions(), QFileInfo(packaged("kubevpn_linux")).permissions());
        QCOMPARE(tool.lastModified(), QDateTime::fromSecsSinceEpoch(1700000000));
        QCOMPARE(app.recovery_log_lines().last(), QStringLiteral("未发现 test03 环境活动的VPN连接"));
        // After provisioning, the status labels show the tool and the test03 kubeconfig as
        // present.
        QCOMPARE(app.gui->kubevpn_status->text(), QStringLiteral("kubevpn.exe: ✓ 存在"));
        QCOMPARE(app.gui->config_status_labels.at("test03")->text(), QStringLiteral("config_test03: ✓ 存在"));
        // Each entry is "title: text". Each file gets a "syncing" dialog followed by a "sync
        // failed" one, and no "completed" dialog appears because nothing was downloaded.
        QCOMPARE(dialogs.summary(), (QStringList{"应用程序更新: 正在检查 应用程序 更新...",
                                                 kSyncTitle + ": 正在同步 config_test02 配置文件...",
                                                 kSyncTitle + ": config_test02 配置文件同步失败",
                                                 kSyncTitle + ": 正在同步 config_test03 配置文件...",
                                                 kSyncTitle + ": config_test03 配置文件同步失败"}));
        // Nothing temporary is left behind.
        QCOMPARE(QDir(scratch_->program_folder()).entryList({"*.tmp", "*.part"}, QDir::AllEntries),
                 QStringList());
    }

    // Only config_test02 is packaged. Neither the tool nor config_test03 exists in the resources.
    void missing_packaged_files_give_a_default_config_and_two_tool_errors() {
        write_file(packaged("config_test02"), "packaged 02\n");
        App app = start_app_and_wait(fast_settings());
        // The tool error is logged twice, once at the copy step and again at the end. The missing
        // config_test03 source is replaced by a generated default file.
        compare_log_lines(
            provisioning_lines(app),
            {"正在检查和复制必需文件...", "错误: 无法找到或复制 kubevpn.exe", "开始同步云端配置文件...",
             "正在检查应用程序更新...", "正在从云端下载 应用程序 配置文件...",
             "下载 应用程序 配置文件失败: *", "检查应用程序更新失败",
             "正在从云端下载 config_test02 配置文件...", "下载 config_test02 配置文件失败: *",
             "正在从云端下载 config_test03 配置文件...", "下载 config_test03 配置文件失败: *",
             "云端配置文件同步完成", "正在复制 test02 配置文件到 Program Files...", "test02 配置文件复制完成",
             "源文件 " + packaged("config_test03") + " 不存在，正在创建默认配置文件...",
             "test03 默认配置文件创建完成", "错误: 无法找到或复制 kubevpn.exe"});
        // The generated default is recognised here only by its apiVersion line.
        QVERIFY(read_file(installed("config_test03")).contains("apiVersion: v1"));
        QCOMPARE(app.gui->kubevpn_status->text(), QStringLiteral("kubevpn.exe: ✗ 缺失"));
        // The generated default counts as present, while the tool does not.
        QCOMPARE(app.gui->config_status_labels.at("test03")->text(), QStringLiteral("config_test03: ✓ 存在"));
    }

    // The tool and config_test02 are already installed. Only config_test03 still has to come from
    // the resources.
    void files_already_present_are_kept() {
        package_resources();
        scratch_->place_standin();
        write_file(installed("config_test02"), "mine 02\n");
        App app = start_app_and_wait(fast_settings());
        const QStringList lines = provisioning_lines(app);
        // An installed tool means no copy is attempted.
        QVERIFY(!lines.contains("正在复制 kubevpn.exe 到 Program Files..."));
        QVERIFY(lines.contains("test02 配置文件已存在"));
        QVERIFY(lines.contains("test03 配置文件复制完成"));
        // The existing config_test02 is not overwritten by the packaged "packaged 02" content.
        QCOMPARE(read_file(installed("config_test02")), QByteArray("mine 02\n"));
        // No line of the whole provisioning log contains the warning word.
        QVERIFY(!lines.join(u'\n').contains(QStringLiteral("警告")));
    }

    // A regular file sits at the program folder's path, so the folder cannot be created.
    void a_file_where_the_program_folder_belongs_stops_provisioning() {
        package_resources();
        write_file(scratch_->program_folder(), "not a folder");
        DialogRecorder dialogs;
        App app = start_app_and_wait(fast_settings());
        const QStringList lines = provisioning_lines(app);
        // The creation error comes before the "checking" line, and its path varies, so only its
        // start is compared.
        QVERIFY(lines.first().startsWith(QStringLiteral("错误: 无法创建程序目录 ")));
        // Provisioning still tries the tool copy, which fails, and then stops.
        compare_log_lines(lines.mid(1), {"正在检查和复制必需文件...",
                                         "正在复制 kubevpn.exe 到 Program Files...", "复制文件时出错: *"});
        // Nothing after the failed copy ran: no sync, no dialog; recovery still did.
        QVERIFY(dialogs.seen().isEmpty());
        // Start-up recovery runs even after provisioning has stopped.
        QVERIFY(!app.recovery_log_lines().isEmpty());
    }

    // With mode 0555 the program folder exists but is not writable, which should give the
    // permission message rather than a generic copy error.
    void a_read_only_program_folder_is_a_permission_error() {
        package_resources();
        QDir().mkpath(scratch_->program_folder());
        ::chmod(QFile::encodeName(scratch_->program_folder()).constData(), 0555);
        // The home directory must exist for the app to start in it.
        QDir(scratch_->home()).mkpath(QStringLiteral("."));
        // A privileged user still passes access(W_OK) despite mode 0555, so the check cannot be
        // made in this process.
        if (::access(QFile::encodeName(scratch_->program_folder()).constData(), W_OK) == 0) {
            // A true result means the test already ran in a separate unprivileged process, so this
            // run returns without a verdict of its own.
            if (rerun_unprivileged("a_read_only_program_folder_is_a_permission_error")) return;
            QSKIP("cannot make the program folder read-only for this user");
        }
        DialogRecorder dialogs;
        App app = start_app_and_wait(fast_settings());
        // An exact comparison with no wildcard: the sync never started.
        QCOMPARE(provisioning_lines(app),
                 (QStringList{"正在检查和复制必需文件...", "正在复制 kubevpn.exe 到 Program Files...",
                              "错误: 权限不足，请以管理员身份运行程序"}));
        QVERIFY(dialogs.seen().isEmpty());
        QVERIFY(!app.recovery_log_lines().isEmpty());
        ::chmod(QFile::encodeName(scratch_->program_folder()).constData(), 0755);
    }

    // Each row drives one start-up and checks only the config_test02 part of the sync.
    void sync_outcomes_data() {
        QTest::addColumn<QByteArray>("local");   // "<none>" for no local file
        QTest::addColumn<QString>("served");     // "<404>" when the server has no copy
        QTest::addColumn<QStringList>("lines");  // the sync's lines for config_test02
        QTest::addColumn<QStringList>("dialogs");
        QTest::addColumn<QByteArray>("after");
        const QString downloading = kSyncTitle + ": 正在同步 config_test02 配置文件...";
        // Identical bytes give the "no update needed" line and only the "syncing" dialog, with no
        // completion dialog.
        QTest::newRow("equal") << QByteArray("same\n") << "same\n"
                               << QStringList{"正在从云端下载 config_test02 配置文件...",
                                              "config_test02 配置文件下载成功",
                                              "config_test02 文件与云端一致，无需更新"}
                               << QStringList{downloading} << QByteArray("same\n");
        // A single byte of difference is enough to replace the local file.
        QTest::newRow("one byte differs")
            << QByteArray("same\n") << "sane\n"
            << QStringList{"正在从云端下载 config_test02 配置文件...", "config_test02 配置文件下载成功",
                           "config_test02 文件已更新，正在替换本地文件...", "config_test02 同步完成"}
            << QStringList{downloading, kSyncTitle + ": config_test02 配置文件同步完成！"}
            << QByteArray("sane\n");
        QTest::newRow("no local file")
            << QByteArray("<none>") << "fresh\n"
            << QStringList{"正在从云端下载 config_test02 配置文件...", "config_test02 配置文件下载成功",
                           "config_test02 本地文件不存在，正在创建...", "config_test02 同步完成"}
            << QStringList{downloading, kSyncTitle + ": config_test02 配置文件同步完成！"}
            << QByteArray("fresh\n");
        // An empty body is a successful download, not a missing file, and it empties the local
        // file.
        QTest::newRow("empty body replaces content")
            << QByteArray("content\n") << ""
            << QStringList{"正在从云端下载 config_test02 配置文件...", "config_test02 配置文件下载成功",
                           "config_test02 文件已更新，正在替换本地文件...", "config_test02 同步完成"}
            << QStringList{downloading, kSyncTitle + ": config_test02 配置文件同步完成！"} << QByteArray("");
        // A 404 fails the download and leaves the local file as it was.
        QTest::newRow("not on the server")
            << QByteArray("mine\n") << "<404>"
            << QStringList{"正在从云端下载 config_test02 配置文件...", "下载 config_test02 配置文件失败: *"}
            << QStringList{downloading, kSyncTitle + ": config_test02 配置文件同步失败"}
            << QByteArray("mine\n");
    }
    void sync_outcomes() {
        QFETCH(QByteArray, local);
        QFETCH(QString, served);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, dialogs);
        QFETCH(QByteArray, after);
        // Puts the tool in the program folder, so provisioning does not copy it.
        scratch_->place_standin();
        if (local != "<none>") write_file(installed("config_test02"), local);
        // config_test03 is equal on both sides, so its lines and dialogs are predictable, and they
        // follow config_test02's.
        write_file(installed("config_test03"), "03\n");
        if (served != "<404>") server_->set_file("/logfile/config_test02", served.toUtf8());
        server_->set_file("/logfile/config_test03", "03\n");
        // A temporary file from an interrupted run does not survive.
        write_file(installed("config_test02.tmp"), "stale");
        // Read before the app starts because the shared server's counter carries over from earlier
        // tests.
        const int requests = server_->request_count("/logfile/config_test02");
        DialogRecorder recorder;
        App app = start_app_and_wait(settings_for(server_->base_url()));

        QStringList actual = provisioning_lines(app);
        // The sync's own lines follow the update check's.
        const qsizetype start = actual.indexOf("检查应用程序更新失败");
        compare_log_lines(actual.mid(start + 1, lines.size()), lines);
        QCOMPARE(actual.at(start + 1 + lines.size()),
                 QStringLiteral("正在从云端下载 config_test03 配置文件..."));
        QVERIFY(actual.contains("云端配置文件同步完成"));
        // Filtering by title drops the update dialog. Only the first entries are compared, because
        // config_test03's dialogs follow.
        QCOMPARE(recorder.summary().filter(kSyncTitle).mid(0, dialogs.size()), dialogs);
        QCOMPARE(read_file(installed("config_test02")), after);
        // Neither the stale .tmp written before start-up nor any .tmp.part from this download is
        // left behind.
        QVERIFY(!QFile::exists(installed("config_test02.tmp")));
        QVERIFY(!QFile::exists(installed("config_test02.tmp.part")));
        // One attempt, no retry.
        QCOMPARE(server_->request_count("/logfile/config_test02"), requests + 1);
    }

    // A directory at config_test02's path makes its write fail after a successful download.
    void a_folder_where_a_kubeconfig_belongs_fails_that_file_only() {
        scratch_->place_standin();
        QDir().mkpath(installed("config_test02"));
        server_->set_file("/logfile/config_test02", "02\n");
        server_->set_file("/logfile/config_test03", "03\n");
        DialogRecorder recorder;
        App app = start_app_and_wait(settings_for(server_->base_url()));
        const QStringList lines = provisioning_lines(app);
        // The line right after the download success is the error, with its detail left open.
        compare_log_lines(lines.mid(lines.indexOf("config_test02 配置文件下载成功") + 1, 1),
                          {"同步 config_test02 时发生错误: *"});
        // The failure of config_test02 does not stop config_test03's sync.
        QVERIFY(lines.contains("config_test03 本地文件不存在，正在创建..."));
        QVERIFY(recorder.summary().contains(kSyncTitle + ": config_test02 配置文件同步失败"));
        QVERIFY(!QFile::exists(installed("config_test02.tmp")));
        QCOMPARE(read_file(installed("config_test03")), QByteArray("03\n"));
    }

    // A single run that checks the sync dialogs' placement, size, modality, owner and controls.
    void sync_dialogs_look_and_behave_as_designed() {
        scratch_->place_standin();
        server_->set_file("/logfile/config_test02", "02\n");
        server_->set_file("/logfile/config_test03", "03\n");
        DialogRecorder recorder;
        // Started without waiting, so the window can be placed and shown before the dialogs are
        // positioned against it.
        App app = start_app(settings_for(server_->base_url()));
        app.root->move(100, 100);
        app.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.root.get()));
        // Waits until every worker has finished, for up to 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(app.gui->running_workers() == 0, 20000);

        QList<DialogRecorder::Seen> seen = recorder.seen();
        // One update dialog, then a "syncing" and a "completed" dialog for each of the two files.
        QCOMPARE(seen.size(), 5);
        QCOMPARE(seen.takeFirst().title, QStringLiteral("应用程序更新"));
        // Every sync dialog is expected at the same point, computed from the main window's
        // geometry.
        const QPoint expected = progress_dialog_position(app.root->geometry());
        for (const DialogRecorder::Seen& dialog : seen) {
            QCOMPARE(dialog.title, kSyncTitle);
            QCOMPARE(dialog.geometry, QRect(expected, QSize(350, 120)));
            QCOMPARE(dialog.modality, Qt::ApplicationModal);
            QCOMPARE(dialog.owner, app.root.get());
        }
        // The "syncing" dialog has a moving bar and no buttons. The "completed" dialog has a still
        // bar and a single OK button.
        QVERIFY(seen[0].moving_bar && seen[0].buttons.isEmpty());
        QVERIFY(!seen[1].moving_bar);
        QCOMPARE(seen[1].buttons, QStringList{"确定"});

        // Two "completed" dialogs are still open: "确定" closes one at once, the other closes itself.
        QList<QDialog*> open = app.root->findChildren<QDialog*>();
        QCOMPARE(open.size(), 2);
        QDialog* first = open.first();
        // A QPointer becomes null when its dialog is deleted, so the wait below proves the second
        // dialog is destroyed, not only hidden.
        QPointer<QDialog> second = open.last();
        // Clicking the first dialog's only button closes it immediately. The second is expected to
        // close itself within 5 seconds.
        click(first->findChild<QPushButton*>());
        QTRY_COMPARE(app.root->findChildren<QDialog*>().size(), 1);
        QVERIFY(second);
        QTRY_VERIFY_WITH_TIMEOUT(!second, 5000);
    }

    // A 64 KiB file served under throttling keeps the download running long enough to sample the
    // UI thread.
    void the_window_stays_responsive_during_a_download() {
        scratch_->place_standin();
        server_->set_file("/logfile/config_test02", QByteArray(64 * 1024, 'k'));
        server_->set_file("/logfile/config_test03", "03\n");
        server_->set_throttle(2048, std::chrono::milliseconds(20));
        App app = start_app(settings_for(server_->base_url()));
        // Counts the UI thread's timer ticks while a "downloading" dialog is on screen.
        int ticks_while_downloading = 0;
        // The ticker lives on the UI thread, so it can only fire while that thread's event loop is
        // not blocked by the download.
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            for (QDialog* dialog : app.root->findChildren<QDialog*>())
                if (dialog->isVisible() && dialog->findChild<QProgressBar*>()) ++ticks_while_downloading;
        });
        // Ticks come every 10 ms, and one is counted only while a visible dialog with a progress
        // bar is open.
        ticker.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(app.gui->running_workers() == 0, 20000);
        // The throttle is reset here because the server is shared with later tests.
        server_->set_throttle(0, std::chrono::milliseconds(0));
        // At least 10 counted ticks means the event loop kept running during the download. The
        // message shows the actual count.
        QVERIFY2(ticks_while_downloading >= 10, qPrintable(QString::number(ticks_while_downloading)));
        // The throttled body still arrives complete.
        QCOMPARE(read_file(installed("config_test02")), QByteArray(64 * 1024, 'k'));
    }

    void dialog_position_is_centred_over_the_main_window() {
        // The values fit x + (width − 350) / 2 and y + (height − 120) / 2 with integer division.
        // For example, 100 + 50 / 2 = 125 and 100 + 180 / 2 = 190.
        QCOMPARE(progress_dialog_position(QRect(100, 100, 400, 300)), QPoint(125, 190));
        // Odd sizes round down: (401 − 350) / 2 = 25 and (301 − 120) / 2 = 90 give the same point.
        QCOMPARE(progress_dialog_position(QRect(100, 100, 401, 301)), QPoint(125, 190));
        // A window left of the screen origin gives a negative x: −500 + 25 = −475.
        QCOMPARE(progress_dialog_position(QRect(-500, 0, 400, 300)), QPoint(-475, 90));
    }

    void end_to_end_against_nginx() {
        // The served tree mirrors the /logfile/ URL paths the app requests.
        QTemporaryDir served;
        write_file(QDir(served.path()).filePath("logfile/config_test02"),
                   "apiVersion: v1\n# test02 from nginx\n");
        write_file(QDir(served.path()).filePath("logfile/config_test03"),
                   "apiVersion: v1\n# test03 from nginx\n");
        QTemporaryDir work;
        NginxServer nginx(pki_, served.path(), work.path());
        QString error;
        // If nginx cannot start, the error it reports becomes the failure message.
        QVERIFY2(nginx.start(&error), qPrintable(error));
        // The packaged files are present too, but the sync runs first. The copy step then finds
        // both kubeconfigs already installed and keeps the downloaded ones.
        package_resources();
        DialogRecorder recorder;
        App app = start_app_and_wait(settings_for(nginx.base_url()));
        const QStringList lines = provisioning_lines(app);
        QVERIFY(lines.contains("config_test02 本地文件不存在，正在创建..."));
        QVERIFY(lines.contains("config_test03 同步完成"));
        QVERIFY(lines.contains("test02 配置文件已存在"));
        QVERIFY(lines.contains("test03 配置文件已存在"));
        QCOMPARE(read_file(installed("config_test02")), QByteArray("apiVersion: v1\n# test02 from nginx\n"));
        QCOMPARE(read_file(installed("config_test03")), QByteArray("apiVersion: v1\n# test03 from nginx\n"));
        // Exactly one "completed" dialog appears for config_test03.
        QCOMPARE(recorder.summary().count(kSyncTitle + ": config_test03 配置文件同步完成！"), 1);

        // The next start finds both files equal to the server's.
        App next = start_app_and_wait(settings_for(nginx.base_url()));
        const QStringList again = provisioning_lines(next);
        QVERIFY(again.contains("config_test02 文件与云端一致，无需更新"));
        QVERIFY(again.contains("config_test03 文件与云端一致，无需更新"));
    }
};

QTEST_MAIN(ProvisioningTest)
#include "test_provisioning.moc"
