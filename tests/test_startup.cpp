// Start-up against the stand-in tool: the program folder, the privilege check and the recovery of
// connections that outlived the previous run.
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

using namespace tunnelyard;
using namespace tunnelyard::testing;

namespace {

// Checks the window's label and button texts and the connection record, which must be settled with
// no connect in progress.
void verify_shown(const App& app, const QString& env, bool connected) {
    const EnvControl& controls = app.gui->env_controls.at(env);
    QCOMPARE(controls.status_label->text(), connected ? QStringLiteral("已连接") : QStringLiteral("未连接"));
    QCOMPARE(controls.connect_button->text(), connected ? QStringLiteral("断开") : QStringLiteral("连接"));
    // connections is read under connections_lock.
    const std::lock_guard lock(app.gui->connections_lock);
    QCOMPARE(app.gui->connections.at(env).is_connected, connected);
    QCOMPARE(app.gui->connections.at(env).connecting, false);
}

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScratchHome> scratch_;

    QString kubeconfig(const QString& env) const {
        return QDir(scratch_->program_folder()).filePath(QStringLiteral("config_") + env);
    }

private Q_SLOTS:
    void init() { scratch_ = std::make_unique<ScratchHome>(); }
    void cleanup() { scratch_.reset(); }

    void constructor_sets_up_profile_tables_and_resources() {
        App app = start_app();
        const TunnelyardGUI& gui = *app.gui;
        // The Linux flags select the Linux tool name, and the tool path lies inside the program
        // folder.
        QVERIFY(gui.is_linux);
        QVERIFY(!gui.is_windows);
        QCOMPARE(gui.program_files_path, scratch_->program_folder());
        QCOMPARE(gui.kubevpn_exe_name, QStringLiteral("kubevpn_linux"));
        QCOMPARE(gui.kubevpn_exe, QDir(scratch_->program_folder()).filePath(QStringLiteral("kubevpn_linux")));
        // environments and source_configs list their keys in this order.
        QCOMPARE(gui.environments.keys(), (std::vector<QString>{"test02", "test03"}));
        QCOMPARE(gui.environments.at(QStringLiteral("test03")).config_file, QStringLiteral("config_test03"));
        QCOMPARE(gui.environments.at(QStringLiteral("test03")).namespace_, QStringLiteral("test"));
        // Without packaged resources the working directory holds them.
        QCOMPARE(gui.source_kubevpn, QDir(scratch_->resources()).filePath(QStringLiteral("kubevpn_linux")));
        QCOMPARE(gui.source_configs.keys(), (std::vector<QString>{"test02", "test03"}));
        QCOMPARE(gui.source_configs.at(QStringLiteral("test02")),
                 QDir(scratch_->resources()).filePath(QStringLiteral("config_test02")));
        QCOMPARE(gui.get_resource_path(QStringLiteral("x")),
                 QDir(scratch_->resources()).filePath(QStringLiteral("x")));
        // The constructor has created the program folder by this point.
        QVERIFY(QFileInfo(scratch_->program_folder()).isDir());
        // Lets start-up work finish before the app is torn down.
        app.wait_until_idle();
    }

    void both_environments_start_not_connected_until_recovery() {
        scratch_->place_standin();
        // A 500 ms delay on each status lookup keeps both environments shown as not connected
        // right after start; only once recovery finishes do both show as connected.
        scratch_->set_knobs({{QStringLiteral("STATUS_DELAY_MS"), QStringLiteral("500")}});
        scratch_->set_standin_connections({{"0", kubeconfig("test02"), "test", "connected"},
                                           {"1", kubeconfig("test03"), "test", "connected"}});
        App app = start_app();
        verify_shown(app, QStringLiteral("test02"), false);
        verify_shown(app, QStringLiteral("test03"), false);
        app.wait_until_idle();
        verify_shown(app, QStringLiteral("test02"), true);
        verify_shown(app, QStringLiteral("test03"), true);
    }

    void recovery_finds_test03_alone() {
        scratch_->place_standin();
        scratch_->set_standin_connections({{"4", kubeconfig("test03"), "test", "connected"}});
        App app = start_app_and_wait();
        const QStringList lines = app.recovery_log_lines();
        // Eight lines: the header, then for each environment the two-line status output and its
        // verdict, and last the restored line for test03.
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines.first(), QStringLiteral("正在检查VPN连接状态..."));
        // The whole two-line output, once for each lookup; test02's lines come first.
        QVERIFY(lines.at(1).startsWith(QStringLiteral("连接状态查询结果: ID ")));
        QVERIFY(lines.at(2).startsWith(QStringLiteral("4 ")));
        QVERIFY(lines.at(2).contains(kubeconfig("test03")));
        QVERIFY(lines.at(2).contains(QStringLiteral(" Connected ")));
        QCOMPARE(lines.at(3), QStringLiteral("未发现 test02 环境活动的VPN连接"));
        // The second lookup logs the same output as the first.
        QCOMPARE(lines.mid(4, 2), lines.mid(1, 2));
        QCOMPARE(lines.at(6), QStringLiteral("发现 test03 环境活动连接: 4"));
        QCOMPARE(lines.at(7), QStringLiteral("test03 环境VPN连接状态已恢复"));
        verify_shown(app, QStringLiteral("test02"), false);
        verify_shown(app, QStringLiteral("test03"), true);
        // Exactly two status calls, one per environment, both run from the program folder.
        QCOMPARE(scratch_->standin_invocations(), (QList<QStringList>{{"status"}, {"status"}}));
        QCOMPARE(scratch_->standin_working_directories(),
                 (QStringList{scratch_->program_folder(), scratch_->program_folder()}));
    }

    void recovery_finds_test02_alone() {
        scratch_->place_standin();
        // With STATUS_CASE set to lower, test02's connection is still found.
        scratch_->set_knobs({{QStringLiteral("STATUS_CASE"), QStringLiteral("lower")}});
        scratch_->set_standin_connections({{"0", kubeconfig("test02"), "test", "connected"},
                                           {"1", kubeconfig("test03"), "test", "disconnected"}});
        App app = start_app_and_wait();
        const QStringList lines = app.log_lines();
        QVERIFY(lines.contains(QStringLiteral("发现 test02 环境活动连接: 0")));
        // test02 is restored before test03 is looked up, and test03's not-found verdict is the
        // last line logged.
        QVERIFY(lines.indexOf(QStringLiteral("test02 环境VPN连接状态已恢复")) <
                lines.indexOf(QStringLiteral("未发现 test03 环境活动的VPN连接")));
        QVERIFY(lines.last() == QStringLiteral("未发现 test03 环境活动的VPN连接"));
        // A tunnel the tool reports as disconnected is not shown as connected.
        verify_shown(app, QStringLiteral("test02"), true);
        verify_shown(app, QStringLiteral("test03"), false);
    }

    void recovery_failures_data() {
        QTest::addColumn<bool>("tool_present");
        QTest::addColumn<QString>("knobs");             // KEY=VALUE;KEY=VALUE
        QTest::addColumn<QStringList>("lookup_lines");  // logged by each lookup; "*" matches any text
        QTest::newRow("tool missing") << false << "" << QStringList{"查询连接ID时出错: *"};
        QTest::newRow("status fails") << true << "STATUS_EXIT=1;STATUS_STDERR=Error: daemon down\n"
                                      << QStringList{"查询连接状态失败: Error: daemon down"};
        QTest::newRow("status fails silently")
            << true << "STATUS_EXIT=1" << QStringList{"查询连接状态失败: 未知错误"};
        // A no-such-file stderr, here in upper case, produces no lookup line at all, only the
        // not-found verdicts.
        QTest::newRow("no such file is not logged")
            << true << "STATUS_EXIT=1;STATUS_STDERR=open /root/.kubevpn/x: NO SUCH FILE or directory"
            << QStringList{};
        // Hangs past the 500 ms status timeout set in the test body and yields the timeout line.
        QTest::newRow("status hangs") << true << "STATUS_HANG=1" << QStringList{"查询连接状态超时"};
        QTest::newRow("output not decodable")
            << true << "OUTPUT=invalid-utf8" << QStringList{"查询连接ID时出错: *"};
        // With no connections the output is only the header row, logged once per lookup, and no
        // environment is found.
        QTest::newRow("header only")
            << true << ""
            << QStringList{
                   "连接状态查询结果: ID    Mode   Cluster   Kubeconfig   Namespace   Status   Netif"};
    }
    void recovery_failures() {
        QFETCH(bool, tool_present);
        QFETCH(QString, knobs);
        QFETCH(QStringList, lookup_lines);
        if (tool_present) {
            scratch_->place_standin();
            scratch_->set_knobs(knobs_from(knobs));
        }
        Settings settings = fast_settings();
        // A short status timeout makes the hanging row finish quickly.
        settings.tool_timeouts.status = 500ms;
        App app = start_app_and_wait(settings);

        QStringList expected{QStringLiteral("正在检查VPN连接状态...")};
        // Each lookup's lines are followed by that environment's not-found verdict, test02 then
        // test03; an empty lookup_lines leaves just the two verdicts.
        for (const QString& env : {QStringLiteral("test02"), QStringLiteral("test03")})
            expected << lookup_lines << QStringLiteral("未发现 %1 环境活动的VPN连接").arg(env);
        compare_log_lines(app.recovery_log_lines(), expected);
        verify_shown(app, QStringLiteral("test02"), false);
        verify_shown(app, QStringLiteral("test03"), false);
    }

    // A file inside an existing program folder survives start-up, and no folder error precedes the
    // file-copy line.
    void existing_program_folder_is_left_alone() {
        QDir().mkpath(scratch_->program_folder());
        QFile keep(QDir(scratch_->program_folder()).filePath(QStringLiteral("keep")));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.write("x");
        keep.close();
        scratch_->place_standin();
        App app = start_app_and_wait();
        QCOMPARE(app.log_lines().first(), QStringLiteral("正在检查和复制必需文件..."));
        QVERIFY(QFile::exists(keep.fileName()));
    }

    void file_in_the_way_of_the_program_folder_is_reported() {
        // A plain file at the program-folder path makes creating the folder fail; the error line
        // names the path followed by a colon and the reason.
        QFile blocker(scratch_->program_folder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        App app = start_app_and_wait();
        const QStringList lines = app.log_lines();
        QVERIFY2(lines.first().startsWith(QStringLiteral("错误: 无法创建程序目录 ") +
                                          scratch_->program_folder() + u':'),
                 qPrintable(lines.first()));
        // Start-up goes on: the window is there and recovery ran.
        QCOMPARE(lines.at(1), QStringLiteral("正在检查和复制必需文件..."));
        QVERIFY(lines.contains(QStringLiteral("正在检查VPN连接状态...")));
        // No folder means the tool could not be copied, so the status label reports it missing.
        QCOMPARE(app.gui->kubevpn_status->text(), QStringLiteral("kubevpn.exe: ✗ 缺失"));
    }

    void writable_home_gives_no_privilege_warning() {
        scratch_->place_standin();
        App app = start_app_and_wait();
        for (const QString& line : app.log_lines()) QVERIFY(!line.startsWith(QStringLiteral("警告")));
    }

    // Write permission is removed from home; a user who can still write, as root can, gets the
    // test re-run unprivileged or skipped.
    void home_not_writable_warns_first_and_folder_failure_is_silent() {
        QFile::setPermissions(scratch_->home(),
                              QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        if (::access(QFile::encodeName(scratch_->home()).constData(), W_OK) == 0) {
            if (rerun_unprivileged("home_not_writable_warns_first_and_folder_failure_is_silent")) return;
            QSKIP("cannot make the home folder read-only for this user");
        }
        App app = start_app_and_wait();
        const QStringList lines = app.log_lines();
        QCOMPARE(lines.first(), QStringLiteral("警告: 可能需要sudo权限来创建和写入目录"));
        QCOMPARE(lines.at(1), QStringLiteral("正在检查和复制必需文件..."));
        QVERIFY(!QFileInfo::exists(scratch_->program_folder()));
        // Gives the owner write permission back before cleanup drops the scratch home.
        QFile::setPermissions(scratch_->home(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

QTEST_MAIN(StartupTest)
#include "test_startup.moc"
