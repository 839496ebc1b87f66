// "全部连接", "全部断开" and closing the window, driven through the real widgets against the
// stand-in tool.
#include "support/test_support.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace tunnelyard;
using namespace tunnelyard::testing;

namespace {

// What the question box showed, and the texts of its buttons.
struct Question {
    // title and text hold the box's windowTitle() and text(); tests poll text until it is
    // non-empty, so an answered box whose text is empty could not be told apart from one not yet
    // seen.
    QString title;
    QString text;
    // Button texts are collected in the order the box returns them, so callers sort the list
    // before comparing.
    QStringList buttons;
};

// Answers the next question box by pressing the button with `answer` as its text (or closing the
// box when it is empty), and records what it showed.
void answer_next_question(const QString& answer, Question* seen) {
    // The timer has no parent and fires every 10 ms until a question box is the active modal
    // widget; it then stops and deletes itself, so one call answers exactly one box and later
    // boxes go unanswered.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer, seen] {
        // qobject_cast yields null both when no modal widget is open and when the modal widget is
        // not a QMessageBox; either way this tick does nothing and the timer keeps polling.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        // The timer stops before the box is answered, so no later tick can reach a second box.
        // deleteLater defers the deletion until control returns to the event loop, after this
        // lambda has finished.
        timer->stop();
        timer->deleteLater();
        // seen is written through a raw pointer, so the caller's Question must outlive the timer.
        // Each test keeps it on its stack and waits on it before returning.
        seen->title = box->windowTitle();
        seen->text = box->text();
        for (QAbstractButton* button : box->buttons()) seen->buttons << button->text();
        // An empty answer closes the box through reject() without pressing any button, the same
        // path as pressing Escape.
        if (answer.isEmpty()) {
            box->reject();
            return;
        }
        // If no button has exactly the answer's text, nothing is pressed and the box stays open
        // with the timer already stopped.
        for (QAbstractButton* button : box->buttons())
            if (button->text() == answer) button->click();
    });
    timer->start(10);
}

// A close request as the window manager sends it.
void request_close(QWidget* window) {
    // windowHandle() is null until the widget has a native window, so the window must already be
    // shown; started() does this.
    window->windowHandle()->close();
}

}  // namespace

// init gives every test a fresh ScratchHome with the tool placed and kubeconfigs for test02 and
// test03, and cleanup drops it, so no connections or knobs carry over from one test to the next.
class BulkAndClosingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScratchHome> scratch_;

    // An application whose start-up has ended, with its window shown.
    static App started(const Settings& settings = fast_settings()) {
        // The window is shown after start-up because close requests need its window handle and the
        // visibility checks need it on screen.
        App app = start_app_and_wait(settings);
        app.show_window();
        return app;
    }

    // Each row is id, kubeconfig path, namespace "test" and state "connected", with ids counted
    // from 0 in list order: seeding {"test03", "test02"} gives test03 id 0 and test02 id 1.
    // Callers seed before starting the application so that start-up sees these rows.
    void seed_connections(const QStringList& envs) {
        QList<QStringList> rows;
        int id = 0;
        for (const QString& env : envs)
            rows << QStringList{QString::number(id++), scratch_->kubeconfig(env), "test", "connected"};
        scratch_->set_standin_connections(rows);
    }

private Q_SLOTS:
    void init() {
        scratch_ = std::make_unique<ScratchHome>();
        scratch_->place_standin();
        scratch_->place_kubeconfigs({"test02", "test03"});
    }
    void cleanup() { scratch_.reset(); }

    // The expected log pins the order: all three of test03's lines come before any of test02's,
    // framed by one opening line and one closing line.
    void connect_all_connects_test03_then_test02() {
        App app = started();
        const int before = app.log_lines().size();
        click(app.bulk_button("全部连接"));
        app.wait_until_idle();
        QCOMPARE(app.log_lines_after(before),
                 (QStringList{"开始连接所有环境...", "正在连接 test03 环境...",
                              "正在建立 test03 环境的VPN连接...", "test03 环境VPN连接已成功建立",
                              "正在连接 test02 环境...", "正在建立 test02 环境的VPN连接...",
                              "test02 环境VPN连接已成功建立", "所有环境连接操作完成"}));
        QCOMPARE(app.shown_status("test02"), kShownConnected);
        QCOMPARE(app.shown_status("test03"), kShownConnected);
        QCOMPARE(scratch_->standin_connected_envs(), (QStringList{"test02", "test03"}));
    }

    // test02 is seeded as connected, so the first connect-all logs only test03's steps and never
    // mentions test02.
    void connect_all_leaves_out_connected_and_busy_environments() {
        seed_connections({"test02"});
        scratch_->set_knobs({{"CONNECT_DELAY_MS", "500"}});
        App app = started();
        int before = app.log_lines().size();
        click(app.bulk_button("全部连接"));
        app.wait_until_idle();
        QCOMPARE(
            app.log_lines_after(before),
            (QStringList{"开始连接所有环境...", "正在连接 test03 环境...", "正在建立 test03 环境的VPN连接...",
                         "test03 环境VPN连接已成功建立", "所有环境连接操作完成"}));

        // One connected, the other busy: nothing to do.
        click(app.env_button("test02"));  // disconnects test02 ...
        app.wait_until_idle();
        // With CONNECT_DELAY_MS at 500 this reconnect is still under way when connect-all runs,
        // and test03 is already connected from the first phase, so connect-all finds nothing to
        // do.
        click(app.env_button("test02"));  // ... and connects it again, slowly
        QVERIFY(app.is_busy("test02"));
        before = app.log_lines().size();
        click(app.bulk_button("全部连接"));
        // QTRY_VERIFY is used because connect-all writes its lines from its own run, not within
        // the click.
        QTRY_VERIFY(app.log_lines_after(before).contains("所有环境已连接或正在连接中"));
        app.wait_until_idle();
        QStringList lines = app.log_lines_after(before);
        // test02's own reconnect lines can land in between connect-all's lines, so they are
        // removed first and only connect-all's lines are compared.
        lines.removeAll("正在建立 test02 环境的VPN连接...");
        lines.removeAll("test02 环境VPN连接已成功建立");
        QCOMPARE(lines, (QStringList{"开始连接所有环境...", "所有环境已连接或正在连接中"}));
    }

    void connect_all_goes_on_after_a_failure() {
        App app = started();
        // The kubeconfig is removed after start-up, so test03 passes the start-up checks and only
        // fails when connect-all reaches it; the log shows the run going on to test02 and still
        // writing its closing line.
        QFile::remove(scratch_->kubeconfig("test03"));
        const int before = app.log_lines().size();
        click(app.bulk_button("全部连接"));
        app.wait_until_idle();
        QCOMPARE(app.log_lines_after(before),
                 (QStringList{"开始连接所有环境...", "正在连接 test03 环境...",
                              "错误: config_test03 文件不存在，无法连接 test03", "正在连接 test02 环境...",
                              "正在建立 test02 环境的VPN连接...", "test02 环境VPN连接已成功建立",
                              "所有环境连接操作完成"}));
        QCOMPARE(app.shown_status("test03"), kShownNotConnected);
        QCOMPARE(app.shown_status("test02"), kShownConnected);
    }

    // Connect-all has already listed test02 as not connected when it starts, so its later attempt
    // on test02 runs even though the button has connected test02 in the meantime.
    void connect_all_failing_on_an_environment_connected_meanwhile_shows_it_not_connected() {
        // test03's connect is slow, so test02's button connects it before connect-all reaches it.
        scratch_->set_knobs({{"CONNECT_DELAY_MS", "1500"}});
        App app = started();
        click(app.bulk_button("全部连接"));
        const QStringList test03_connect{"connect",     "--kubeconfig", scratch_->kubeconfig("test03"),
                                         "--namespace", "test",         "--lite"};
        // Once the tool has recorded test03's connect invocation, connect-all is held inside
        // test03's 1500 ms delay and has not yet reached test02.
        QTRY_VERIFY(scratch_->standin_invocations().contains(test03_connect));
        // The knobs are cleared so that the button's connect of test02 runs at once, without the
        // delay.
        scratch_->set_knobs({});
        click(app.env_button("test02"));
        QTRY_VERIFY(app.is_connected("test02") && !app.is_busy("test02"));
        QTRY_COMPARE(app.shown_status("test02"), kShownConnected);

        // Connect-all's own connect of test02 then fails: the row must not keep saying "已连接".
        scratch_->set_knobs({{"CONNECT_EXIT", "1"}});
        app.wait_until_idle();
        QVERIFY(app.log_lines().contains("test02 连接失败: 未知错误"));
        QVERIFY(!app.is_connected("test02"));
        QCOMPARE(app.shown_status("test02"), kShownNotConnected);
    }

    void connect_all_without_the_tool() {
        App app = started();
        // The tool is deleted after start-up; connect-all still visits both environments and logs
        // the missing-tool error for each one, test03 first.
        QFile::remove(app.gui->kubevpn_exe);
        const int before = app.log_lines().size();
        click(app.bulk_button("全部连接"));
        app.wait_until_idle();
        QCOMPARE(app.log_lines_after(before),
                 (QStringList{"开始连接所有环境...", "正在连接 test03 环境...",
                              "错误: kubevpn.exe 文件不存在，无法连接 test03", "正在连接 test02 环境...",
                              "错误: kubevpn.exe 文件不存在，无法连接 test02", "所有环境连接操作完成"}));
    }

    // knob holds a single NAME=VALUE pair or an empty string; lines is the whole log from the bulk
    // disconnect onward.
    void disconnect_all_outcomes_data() {
        QTest::addColumn<QStringList>("connected");
        QTest::addColumn<QString>("knob");
        QTest::addColumn<QStringList>("lines");
        // disconnect --all is run even when nothing is marked connected, and it reports success.
        QTest::newRow("nothing connected still asks the tool")
            << QStringList{} << "" << QStringList{"开始断开所有环境连接...", "所有VPN连接已成功断开"};
        QTest::newRow("both connected") << QStringList{"test02", "test03"} << ""
                                        << QStringList{"开始断开所有环境连接...", "所有VPN连接已成功断开"};
        // The tool exits with 1 and writes nothing, so the warning line ends right after its
        // colon.
        QTest::newRow("fails without a word") << QStringList{"test02", "test03"} << "DISCONNECT_ALL_EXIT=1"
                                              << QStringList{"开始断开所有环境连接...", "断开所有连接警告: "};
    }
    void disconnect_all_outcomes() {
        QFETCH(QStringList, connected);
        QFETCH(QString, knob);
        QFETCH(QStringList, lines);
        seed_connections(connected);
        // For "DISCONNECT_ALL_EXIT=1", section(u'=', 0, 0) gives "DISCONNECT_ALL_EXIT" and
        // section(u'=', 1) gives "1", everything after the first '='.
        if (!knob.isEmpty()) scratch_->set_knobs({{knob.section(u'=', 0, 0), knob.section(u'=', 1)}});
        App app = started();
        for (const QString& env : connected) QCOMPARE(app.shown_status(env), kShownConnected);
        const int before = app.log_lines().size();
        click(app.bulk_button("全部断开"));
        app.wait_until_idle();
        QCOMPARE(app.log_lines_after(before), lines);
        // In every row, including the failing one, the last invocation is disconnect --all: a
        // plain failure exit is logged only as a warning and starts no one-by-one disconnects.
        QCOMPARE(scratch_->standin_invocations().last(), (QStringList{"disconnect", "--all"}));
        // Whatever the tool reports, both environments end marked not connected and are shown that
        // way.
        for (const QString& env : {QStringLiteral("test02"), QStringLiteral("test03")}) {
            QVERIFY(!app.is_connected(env));
            QCOMPARE(app.shown_status(env), kShownNotConnected);
        }
    }

    // DISCONNECT_ALL_HANG together with a 500 ms disconnect_all limit makes the bulk command time
    // out; the timeout message names those 500 ms.
    void disconnect_all_falls_back_one_by_one() {
        seed_connections({"test03"});
        scratch_->set_knobs({{"DISCONNECT_ALL_HANG", "1"}});
        Settings settings = fast_settings();
        settings.tool_timeouts.disconnect_all = 500ms;
        App app = started(settings);
        QCOMPARE(app.shown_status("test03"), kShownConnected);
        const int before = app.log_lines().size();
        click(app.bulk_button("全部断开"));
        app.wait_until_idle();
        const QStringList lines = app.log_lines_after(before);
        // Only the first four and the last two lines are pinned, because the status query lines in
        // between vary from run to run.
        QCOMPARE(lines.mid(0, 4), (QStringList{"开始断开所有环境连接...",
                                               "断开所有连接失败: kubevpn 命令在 500 毫秒内未结束，已终止",
                                               "尝试逐个断开连接...", "正在断开 test03 环境的VPN连接..."}));
        // test03's id is 0 because it is the only seeded row.
        QCOMPARE(lines.mid(lines.size() - 2),
                 (QStringList{"找到 test03 连接ID: 0，正在断开...", "test03 环境VPN连接已成功断开"}));
        // test02 was not marked connected and is left alone.
        QVERIFY(!lines.contains("正在断开 test02 环境的VPN连接..."));
        QCOMPARE(app.shown_status("test03"), kShownNotConnected);
        QVERIFY(scratch_->standin_connected_envs().isEmpty());
    }

    void disconnect_all_without_the_tool() {
        seed_connections({"test02", "test03"});
        App app = started();
        QFile::remove(app.gui->kubevpn_exe);
        const int before = app.log_lines().size();
        click(app.bulk_button("全部断开"));
        app.wait_until_idle();
        const QStringList lines = app.log_lines_after(before);
        // Three opening lines plus three lines for each of the two environments: 3 + 2 × 3 = 9.
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines.mid(0, 1), QStringList{"开始断开所有环境连接..."});
        QVERIFY(lines[1].startsWith(QStringLiteral("断开所有连接失败: ")));
        QCOMPARE(lines[2], QStringLiteral("尝试逐个断开连接..."));
        // test02's block starts at index 3 and test03's at index 6, so the one-by-one disconnects
        // run in table order.
        for (int at : {3, 6}) {
            const QString env = at == 3 ? QStringLiteral("test02") : QStringLiteral("test03");
            QCOMPARE(lines[at], QStringLiteral("正在断开 %1 环境的VPN连接...").arg(env));
            QVERIFY(lines[at + 1].startsWith(QStringLiteral("查询连接ID时出错: ")));
            QCOMPARE(lines[at + 2], QStringLiteral("未找到 %1 环境的活动连接ID").arg(env));
            QCOMPARE(app.shown_status(env), kShownNotConnected);
        }
    }

    void closing_with_nothing_connected_asks_nothing() {
        // The 1000 ms connect delay keeps test02 busy while the close request arrives.
        scratch_->set_knobs({{"CONNECT_DELAY_MS", "1000"}});
        App app = started();
        // Also while an operation is under way.
        click(app.env_button("test02"));
        request_close(app.root.get());
        // With nothing marked connected, the window closes at once, although an operation is still
        // running.
        QTRY_VERIFY(!app.root->isVisible());
        QVERIFY(app.is_busy("test02"));
        // No active modal widget means that no question box was shown.
        QVERIFY(!QApplication::activeModalWidget());
    }

    // first_line is the first line of the box text; the rest is fixed and checked in the test
    // itself.
    void closing_names_the_connected_environments_data() {
        QTest::addColumn<QStringList>("connected");
        QTest::addColumn<QString>("first_line");
        QTest::newRow("test03 alone") << QStringList{"test03"} << "检测到以下环境的VPN连接正在运行：test03";
        // Seeded as test03 then test02, yet listed as test02、test03: the list follows the table,
        // not the seeded order or ids.
        QTest::newRow("both, in table order")
            << QStringList{"test03", "test02"} << "检测到以下环境的VPN连接正在运行：test02、test03";
    }
    void closing_names_the_connected_environments() {
        QFETCH(QStringList, connected);
        QFETCH(QString, first_line);
        seed_connections(connected);
        App app = started();
        // The invocation count is taken before the close request, so the final check proves that a
        // cancel runs no tool command.
        const int invocations = scratch_->standin_invocations().size();
        Question seen;
        answer_next_question("取消", &seen);
        request_close(app.root.get());
        // The timer sets seen.text only when it answers the box, so this waits until the box has
        // been shown and cancelled.
        QTRY_VERIFY(!seen.text.isEmpty());

        QCOMPARE(seen.title, QStringLiteral("确认关闭"));
        QCOMPARE(
            seen.text,
            first_line + QStringLiteral("\n\n是否断开所有连接后关闭程序？\n\n选择'是'：断开所有连接并关闭\n"
                                        "选择'否'：保持连接并关闭\n选择'取消'：不关闭程序"));
        // Sorting makes the check independent of the order in which the box lists its buttons.
        seen.buttons.sort();
        QCOMPARE(seen.buttons, (QStringList{"取消", "否", "是"}));
        // Cancelled: the window stays with everything as it was.
        QVERIFY(app.root->isVisible());
        for (const QString& env : connected) QCOMPARE(app.shown_status(env), kShownConnected);
        QCOMPARE(scratch_->standin_invocations().size(), invocations);
    }

    // Closing the box without pressing a button keeps the window open and leaves the connections
    // in place, just as 取消 does.
    void dismissing_the_question_is_cancel() {
        seed_connections({"test02"});
        App app = started();
        Question seen;
        answer_next_question(QString(), &seen);
        request_close(app.root.get());
        QTRY_VERIFY(!seen.text.isEmpty());
        QVERIFY(app.root->isVisible());
        QVERIFY(app.is_connected("test02"));
    }

    void answering_no_keeps_the_connections() {
        seed_connections({"test02", "test03"});
        App app = started();
        const int invocations = scratch_->standin_invocations().size();
        Question seen;
        answer_next_question("否", &seen);
        request_close(app.root.get());
        QTRY_VERIFY(!app.root->isVisible());
        // Answering 否 closes the window without any tool invocation, so the tool still lists both
        // connections.
        QCOMPARE(scratch_->standin_invocations().size(), invocations);

        // The next start finds them again.
        App next = started();
        QCOMPARE(next.shown_status("test02"), kShownConnected);
        QCOMPARE(next.shown_status("test03"), kShownConnected);
    }

    void answering_yes_closes_after_disconnecting() {
        seed_connections({"test02"});
        // DISCONNECT_ALL_DELAY_MS at 600 keeps the shutdown's bulk disconnect running long enough
        // to check the in-between state.
        scratch_->set_knobs({{"DISCONNECT_ALL_DELAY_MS", "600"}});
        App app = started();
        Question seen;
        answer_next_question("是", &seen);
        request_close(app.root.get());
        QTRY_VERIFY(!seen.text.isEmpty());
        // Still open while the step runs; no new operation can start meanwhile.
        QVERIFY(app.root->isVisible());
        // While the shutdown runs, both environment buttons and bulk buttons are disabled, so no
        // other operation can start.
        QVERIFY(!app.env_button("test03")->isEnabled());
        QVERIFY(!app.bulk_button("全部断开")->isEnabled());

        // A second close request neither asks again nor starts a second shutdown.
        request_close(app.root.get());
        // The 50 ms wait gives a second question box time to appear if one were going to.
        QTest::qWait(50);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(app.root->isVisible());
        // The limit is raised to 10 s because the window only closes after the delayed bulk
        // disconnect has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!app.root->isVisible(), 10000);
        app.wait_until_idle();
        const QStringList lines = app.log_lines();
        // Each of these lines appears once, and disconnect --all is invoked once, so the second
        // close request started no second shutdown.
        QCOMPARE(lines.count("正在断开所有连接，完成后程序将自动关闭，请稍候..."), 1);
        QCOMPARE(lines.count("开始断开所有环境连接..."), 1);
        QVERIFY(lines.contains("所有VPN连接已成功断开"));
        QCOMPARE(scratch_->standin_invocations().count(QStringList{"disconnect", "--all"}), 1);
        QVERIFY(scratch_->standin_connected_envs().isEmpty());
    }

    void answering_yes_without_the_tool_falls_back_then_closes() {
        seed_connections({"test02", "test03"});
        App app = started();
        QFile::remove(app.gui->kubevpn_exe);
        Question seen;
        answer_next_question("是", &seen);
        request_close(app.root.get());
        // Without the tool, the bulk disconnect fails and the one-by-one pass runs before the
        // window closes.
        QTRY_VERIFY_WITH_TIMEOUT(!app.root->isVisible(), 10000);
        const QStringList lines = app.log_lines();
        QVERIFY(lines.contains("尝试逐个断开连接..."));
        // The window closed only after both environments went through the disconnect operation.
        QCOMPARE(lines.last(), QStringLiteral("未找到 test03 环境的活动连接ID"));
        QVERIFY(!app.is_connected("test02") && !app.is_connected("test03"));
    }

    void rapid_clicks_and_bulk_presses_stay_consistent() {
        // DELAY_MS at 15 ms against gaps of 0 to 11 ms (bounded(12)) makes many clicks land while
        // operations are still running.
        scratch_->set_knobs({{"DELAY_MS", "15"}});
        App app = started();
        // A fixed seed makes every run press the same sequence of buttons.
        QRandomGenerator random(20261216);
        const QList<QPushButton*> buttons{app.env_button("test02"), app.env_button("test03"),
                                          app.bulk_button("全部连接"), app.bulk_button("全部断开")};
        for (int i = 0; i < 150; ++i) {
            // bounded(buttons.size()) picks an index from 0 to 3, so either environment button or
            // either bulk button is pressed.
            click(buttons[random.bounded(buttons.size())]);
            QTest::qWait(random.bounded(12));
        }
        app.wait_until_idle();
        QVERIFY(!app.is_busy("test02") && !app.is_busy("test03"));

        // From any end state, one disconnect-all and one connect each bring the flags, the display
        // and the tool into line.
        click(app.bulk_button("全部断开"));
        app.wait_until_idle();
        QVERIFY(scratch_->standin_connected_envs().isEmpty());
        QCOMPARE(app.shown_status("test02"), kShownNotConnected);
        // Both environments are clicked without waiting in between, so their connects overlap.
        click(app.env_button("test02"));
        click(app.env_button("test03"));
        app.wait_until_idle();
        QCOMPARE(scratch_->standin_connected_envs(), (QStringList{"test02", "test03"}));
        QCOMPARE(app.shown_status("test02"), kShownConnected);
        QCOMPARE(app.shown_status("test03"), kShownConnected);
    }
};

QTEST_MAIN(BulkAndClosingTest)
#include "test_bulk_and_closing.moc"
