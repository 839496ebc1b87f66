// Connecting and disconnecting one environment through its button, against the stand-in tool.
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <thread>

using namespace tunnelyard;
using namespace tunnelyard::testing;

namespace {

// The exact argument list the application passes to the tool when it connects env, as recorded
// among the tool's invocations.
QStringList connect_arguments(const ScratchHome& scratch, const QString& env) {
    return {"connect", "--kubeconfig", scratch.kubeconfig(env), "--namespace", "test", "--lite"};
}

}  // namespace

// init gives every test a fresh scratch home holding the tool and kubeconfigs for test02 and
// test03; cleanup deletes it.
class ConnectionsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScratchHome> scratch_;

private Q_SLOTS:
    void init() {
        scratch_ = std::make_unique<ScratchHome>();
        scratch_->place_standin();
        scratch_->place_kubeconfigs({"test02", "test03"});
    }
    void cleanup() { scratch_.reset(); }

    void connect_then_disconnect_through_the_button() {
        // The 400 ms delay keeps the connect running long enough for the second click to land
        // during it.
        scratch_->set_knobs({{"CONNECT_DELAY_MS", "400"}});
        App app = start_app_and_wait();
        const int before = app.log_lines().size();

        click(app.env_button("test02"));
        QVERIFY(app.is_busy("test02"));
        // The row keeps its state while the operation runs, and the button stays enabled.
        QCOMPARE(app.shown_status("test02"), kShownNotConnected);
        QVERIFY(app.env_button("test02")->isEnabled());
        // A click during a running operation only logs a please-wait line and queues nothing; the
        // count of 1 and the single connect invocation prove this.
        click(app.env_button("test02"));
        app.wait_until_idle();

        QStringList lines = app.log_lines_after(before);
        QCOMPARE(lines.count("test02 环境正在进行连接操作，请稍候..."), 1);
        lines.removeAll("test02 环境正在进行连接操作，请稍候...");
        QCOMPARE(lines, (QStringList{"正在建立 test02 环境的VPN连接...", "test02 环境VPN连接已成功建立"}));
        QVERIFY(app.is_connected("test02"));
        QVERIFY(!app.is_busy("test02"));
        QCOMPARE(app.shown_status("test02"), kShownConnected);
        QCOMPARE(app.shown_status("test03"), kShownNotConnected);
        // The first two invocations happen during start-up, so from index 2 there must be exactly
        // one connect; a queued second connect would add another.
        QCOMPARE(scratch_->standin_invocations().mid(2),
                 (QList<QStringList>{connect_arguments(*scratch_, "test02")}));
        QCOMPARE(scratch_->standin_connected_envs(), QStringList{"test02"});

        // A click after the end starts the next operation at once: the disconnect.
        const int connected_at = app.log_lines().size();
        click(app.env_button("test02"));
        app.wait_until_idle();
        lines = app.log_lines_after(connected_at);
        // The five lines are: the start line, the status header, the status row for id 0, the
        // found-id line and the success line.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QStringLiteral("正在断开 test02 环境的VPN连接..."));
        QVERIFY(lines[1].startsWith(QStringLiteral("连接状态查询结果: ID ")));
        QVERIFY(lines[2].startsWith(QStringLiteral("0 ")));
        QCOMPARE(lines.mid(3),
                 (QStringList{"找到 test02 连接ID: 0，正在断开...", "test02 环境VPN连接已成功断开"}));
        QCOMPARE(app.shown_status("test02"), kShownNotConnected);
        QVERIFY(!app.is_connected("test02") && !app.is_busy("test02"));
        // A disconnect first runs status to find the connection id, then disconnects by that id,
        // here 0.
        QCOMPARE(scratch_->standin_invocations().mid(3),
                 (QList<QStringList>{{"status"}, {"disconnect", "0"}}));
        QVERIFY(scratch_->standin_connected_envs().isEmpty());
    }

    void connect_failures_data() {
        QTest::addColumn<QString>("env");
        QTest::addColumn<QStringList>("remove");  // files taken from the program folder first
        QTest::addColumn<QString>("knobs");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("runs_connect");
        // Both the tool binary and the kubeconfig are removed, but only the tool error is logged,
        // so the tool is checked before the kubeconfig.
        QTest::newRow("tool missing")
            << "test02" << QStringList{"kubevpn_linux", "config_test02"} << ""
            << QStringList{"错误: kubevpn.exe 文件不存在，无法连接 test02"} << false;
        QTest::newRow("kubeconfig missing")
            << "test03" << QStringList{"config_test03"} << ""
            << QStringList{"错误: config_test03 文件不存在，无法连接 test03"} << false;
        QTest::newRow("fails without a word")
            << "test02" << QStringList{} << "CONNECT_EXIT=1"
            << QStringList{"正在建立 test02 环境的VPN连接...", "test02 连接失败: 未知错误"} << true;
        // The stderr text "  Error: no route\nhint: vpn\n" shows up as two log lines: the leading
        // spaces are trimmed and the trailing newline adds no empty line.
        QTest::newRow("fails with a reason")
            << "test02" << QStringList{} << "CONNECT_EXIT=2;CONNECT_STDERR=  Error: no route\nhint: vpn\n"
            << QStringList{"正在建立 test02 环境的VPN连接...", "test02 连接失败: Error: no route",
                           "hint: vpn"}
            << true;
        // The connect never returns, and the 500 ms connect limit set below turns this into the
        // timeout line.
        QTest::newRow("times out") << "test02" << QStringList{} << "CONNECT_HANG=1"
                                   << QStringList{"正在建立 test02 环境的VPN连接...",
                                                  "test02 连接超时，请检查网络连接和配置文件"}
                                   << true;
        QTest::newRow("output not decodable")
            << "test03" << QStringList{} << "OUTPUT=invalid-utf8"
            << QStringList{"正在建立 test03 环境的VPN连接...", "test03 连接失败: *"} << true;
    }
    void connect_failures() {
        QFETCH(QString, env);
        QFETCH(QStringList, remove);
        QFETCH(QString, knobs);
        QFETCH(QStringList, lines);
        QFETCH(bool, runs_connect);
        scratch_->set_knobs(knobs_from(knobs));
        Settings settings = fast_settings();
        settings.tool_timeouts.connect = 500ms;
        App app = start_app_and_wait(settings);
        // The files are removed only after start-up, so the start-up checks still find them.
        for (const QString& file : remove) QFile::remove(QDir(scratch_->program_folder()).filePath(file));
        const int before = app.log_lines().size();
        const int invocations = scratch_->standin_invocations().size();

        click(app.env_button(env));
        app.wait_until_idle();

        compare_log_lines(app.log_lines_after(before), lines);
        QVERIFY(!app.is_connected(env));
        QVERIFY(!app.is_busy(env));
        QCOMPARE(app.shown_status(env), kShownNotConnected);
        // The tool is invoked once more exactly in the rows where runs_connect is true; missing
        // files stop the connect before the tool runs.
        QCOMPARE(scratch_->standin_invocations().size(), invocations + (runs_connect ? 1 : 0));
    }

    void connect_stopped_by_a_missing_file_leaves_the_flag_and_the_display() {
        App app = start_app_and_wait();
        QFile::remove(scratch_->kubeconfig("test02"));
        // Marked connected without a refresh: the row still says "未连接".
        app.set_connected("test02", true);
        // connect_environment is called on a separate thread and joined; processEvents then
        // delivers anything posted back to the GUI thread before the checks.
        std::thread([&app] { app.gui->connect_environment("test02"); }).join();
        QCoreApplication::processEvents();
        // A connect that stops at the file check changes neither the connected flag nor the
        // display.
        QVERIFY(app.is_connected("test02"));
        QVERIFY(!app.is_busy("test02"));
        QCOMPARE(app.shown_status("test02"), kShownNotConnected);
    }

    void failed_connect_posts_no_refresh() {
        scratch_->set_knobs({{"CONNECT_EXIT", "1"}});
        App app = start_app_and_wait();
        app.set_connected("test02", true);
        std::thread([&app] { app.gui->connect_environment("test02"); }).join();
        QCoreApplication::processEvents();
        // A failed connect clears the flag. The display stays unchanged without a refresh, and an
        // explicit update_all_connection_status also shows not connected.
        QVERIFY(!app.is_connected("test02"));
        // No refresh: the display keeps what it showed.
        QCOMPARE(app.shown_status("test02"), kShownNotConnected);
        app.gui->update_all_connection_status();
        QCOMPARE(app.shown_status("test02"), kShownNotConnected);
    }

    void connect_returns_although_the_tunnel_daemon_keeps_the_pipes() {
        // DAEMON_SECONDS at 20 keeps the tool's pipes held, yet the connect must finish within the
        // 10 s limit below.
        scratch_->set_knobs({{"DAEMON_SECONDS", "20"}});
        App app = start_app_and_wait();
        click(app.env_button("test03"));
        QTRY_VERIFY_WITH_TIMEOUT(!app.is_busy("test03"), 10000);
        QVERIFY(app.is_connected("test03"));
        QCoreApplication::processEvents();
        QCOMPARE(app.shown_status("test03"), kShownConnected);
    }

    void disconnect_outcomes_data() {
        QTest::addColumn<QString>("knobs");
        QTest::addColumn<bool>("connection_listed");
        QTest::addColumn<bool>("tool_present");
        // The lookup lines come before these and are stripped from the actual log below.
        QTest::addColumn<QStringList>("lines");  // after the lookup's own lines
        QTest::newRow("no status line for it")
            << "" << false << true << QStringList{"未找到 test02 环境的活动连接ID"};
        QTest::newRow("disconnect fails without a word")
            << "DISCONNECT_EXIT=1" << true << true
            << QStringList{"找到 test02 连接ID: 0，正在断开...", "test02 断开连接警告: "};
        QTest::newRow("disconnect fails with a reason")
            << "DISCONNECT_EXIT=1;DISCONNECT_STDERR=Error: busy\n"
            << true << true
            << QStringList{"找到 test02 连接ID: 0，正在断开...", "test02 断开连接警告: Error: busy"};
        QTest::newRow("disconnect times out")
            << "DISCONNECT_HANG=1" << true << true
            << QStringList{"找到 test02 连接ID: 0，正在断开...",
                           "test02 断开连接失败: kubevpn 命令在 500 毫秒内未结束，已终止"};
        QTest::newRow("tool missing")
            << "" << true << false << QStringList{"查询连接ID时出错: *", "未找到 test02 环境的活动连接ID"};
    }
    void disconnect_outcomes() {
        QFETCH(QString, knobs);
        QFETCH(bool, connection_listed);
        QFETCH(bool, tool_present);
        QFETCH(QStringList, lines);
        scratch_->set_standin_connections({{"0", scratch_->kubeconfig("test02"), "test", "connected"}});
        scratch_->set_knobs(knobs_from(knobs));
        Settings settings = fast_settings();
        settings.tool_timeouts.disconnect = 500ms;
        App app = start_app_and_wait(settings);
        QCOMPARE(app.shown_status("test02"), kShownConnected);
        // The row is removed only after start-up, so the application still shows test02 as
        // connected when the lookup finds nothing.
        if (!connection_listed) scratch_->set_standin_connections({});
        if (!tool_present) QFile::remove(app.gui->kubevpn_exe);
        const int before = app.log_lines().size();

        click(app.env_button("test02"));
        app.wait_until_idle();

        QStringList actual = app.log_lines_after(before);
        QCOMPARE(actual.takeFirst(), QStringLiteral("正在断开 test02 环境的VPN连接..."));
        if (tool_present) {
            // The lookup's "连接状态查询结果: ..." (header, and the row when there is one).
            while (!actual.isEmpty() && !actual.first().startsWith(QStringLiteral("找到")) &&
                   !actual.first().startsWith(QStringLiteral("未找到")))
                actual.removeFirst();
        }
        compare_log_lines(actual, lines);
        // Every disconnect ends marked not connected, with the display refreshed.
        QVERIFY(!app.is_connected("test02"));
        QVERIFY(!app.is_busy("test02"));
        QCOMPARE(app.shown_status("test02"), kShownNotConnected);
    }

    void environments_run_at_the_same_time() {
        // test03 starts connected, so its click disconnects it while test02's click connects
        // test02.
        scratch_->set_standin_connections({{"0", scratch_->kubeconfig("test03"), "test", "connected"}});
        scratch_->set_knobs({{"DELAY_MS", "400"}});
        App app = start_app_and_wait();
        const int before = app.log_lines().size();
        click(app.env_button("test02"));
        click(app.env_button("test03"));
        // Both rows are busy right after the two clicks, so the second click did not wait for the
        // first operation.
        QVERIFY(app.is_busy("test02") && app.is_busy("test03"));
        app.wait_until_idle();
        const QStringList lines = app.log_lines_after(before);
        // Both operations had started before either ended.
        const int last_start = std::max(lines.indexOf("正在建立 test02 环境的VPN连接..."),
                                        lines.indexOf("正在断开 test03 环境的VPN连接..."));
        const int first_end = std::min(lines.indexOf("test02 环境VPN连接已成功建立"),
                                       lines.indexOf("test03 环境VPN连接已成功断开"));
        // indexOf returns -1 for a missing line, so all four lines must be present before their
        // order means anything.
        QVERIFY(last_start >= 0 && first_end >= 0);
        QVERIFY(last_start < first_end);
        QCOMPARE(app.shown_status("test02"), kShownConnected);
        QCOMPARE(app.shown_status("test03"), kShownNotConnected);
        QCOMPARE(scratch_->standin_connected_envs(), QStringList{"test02"});
    }
};

QTEST_MAIN(ConnectionsTest)
#include "test_connections.moc"
