// The tool runner against real child processes: the stand-in tool and small shell scripts.
#include "connection/tool_runner.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <thread>
#include <vector>

using namespace tunnelyard;
using namespace tunnelyard::testing;

namespace {

// Starts a std::thread for run_tool and blocks in join. Capturing outcome by reference is fine
// because join returns before outcome is returned.
ToolOutcome run_on_worker(const ToolInvocation& invocation) {
    // The application runs every command on a plain worker thread without an event loop.
    ToolOutcome outcome;
    std::thread([&] { outcome = run_tool(invocation); }).join();
    return outcome;
}

}  // namespace

class ToolRunnerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScratchHome> scratch_;
    QString tool_;

    ToolInvocation invocation(const QStringList& arguments, std::chrono::milliseconds timeout = 5s) const {
        return {tool_, arguments, scratch_->program_folder(), timeout};
    }

    // Prepends a /bin/sh shebang and sets owner read, write and execute, so the script can be run
    // directly as the tool. Returns the full path for use as the invocation's program.
    QString write_script(const QString& name, const QByteArray& body) const {
        const QString path = QDir(scratch_->program_folder()).filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n" + body);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

private Q_SLOTS:
    void init() {
        scratch_ = std::make_unique<ScratchHome>();
        scratch_->place_standin();
        // tool_ is rebuilt per test because each ScratchHome has its own program folder; the
        // removal and permission tests act on this path.
        tool_ = QDir(scratch_->program_folder()).filePath(QStringLiteral("kubevpn_linux"));
    }
    void cleanup() { scratch_.reset(); }

    void completed_with_output_arguments_and_working_directory() {
        // The space and both quote kinds check that arguments reach the child as separate argv
        // entries with no shell quoting in between.
        const QString kubeconfig =
            QDir(scratch_->home()).filePath(QStringLiteral("a folder/config \"x\" 'y'"));
        QDir().mkpath(QFileInfo(kubeconfig).path());
        QFile(kubeconfig).open(QIODevice::WriteOnly);
        const QStringList arguments{
            QStringLiteral("connect"),     QStringLiteral("--kubeconfig"), kubeconfig,
            QStringLiteral("--namespace"), QStringLiteral("test"),         QStringLiteral("--lite")};

        const ToolOutcome outcome = run_on_worker(invocation(arguments));

        QCOMPARE(outcome.kind, ToolOutcome::Kind::Completed);
        QCOMPARE(outcome.exit_code, 0);
        QVERIFY(outcome.succeeded());
        QVERIFY(!outcome.standard_output.isEmpty());
        QCOMPARE(scratch_->standin_invocations(), QList<QStringList>{arguments});
        QCOMPARE(scratch_->standin_working_directories(), QStringList{scratch_->program_folder()});

        const ToolOutcome status = run_on_worker(invocation({QStringLiteral("status")}));
        // status reads the connection the first run persisted, so its output lists the kubeconfig
        // path.
        QVERIFY(status.standard_output.contains(kubeconfig));
    }

    // Every row expects its input back unchanged: empty text, whitespace only, text with a
    // trailing newline and non-ASCII UTF-8 must all reach standard_error without trimming or
    // re-encoding.
    void failure_keeps_exit_code_and_standard_error_data() {
        QTest::addColumn<QString>("stderr_text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("white space") << " \n\t"
                                     << " \n\t";
        QTest::newRow("multi-line") << "Error: one\nhint: two\n"
                                    << "Error: one\nhint: two\n";
        QTest::newRow("Chinese") << "错误: 失败"
                                 << "错误: 失败";
    }
    void failure_keeps_exit_code_and_standard_error() {
        QFETCH(QString, stderr_text);
        scratch_->set_knobs({{QStringLiteral("STATUS_EXIT"), QStringLiteral("3")},
                             {QStringLiteral("STATUS_STDERR"), stderr_text}});
        const ToolOutcome outcome = run_on_worker(invocation({QStringLiteral("status")}));
        QCOMPARE(outcome.kind, ToolOutcome::Kind::Completed);
        QCOMPARE(outcome.exit_code, 3);
        QVERIFY(!outcome.succeeded());
        QTEST(outcome.standard_error, "expected");
    }

    // The crlf mode affects both streams, so the stderr knob is written as "warn\r\nmore\r\n" and
    // must come back with plain line feeds. stdout is the real status table, which starts with its
    // "ID" header.
    void crlf_output_becomes_line_feeds() {
        scratch_->set_knobs({{QStringLiteral("OUTPUT"), QStringLiteral("crlf")},
                             {QStringLiteral("STATUS_STDERR"), QStringLiteral("warn\nmore\n")}});
        const ToolOutcome outcome = run_on_worker(invocation({QStringLiteral("status")}));
        QCOMPARE(outcome.kind, ToolOutcome::Kind::Completed);
        QVERIFY(!outcome.standard_output.contains(u'\r'));
        QVERIFY(outcome.standard_output.startsWith(QStringLiteral("ID ")));
        QCOMPARE(outcome.standard_error, QStringLiteral("warn\nmore\n"));
    }

    void undecodable_output_fails_to_run() {
        // This mode writes bytes that are not valid UTF-8 ahead of the table, and the runner must
        // report that as FailedToRun with a message rather than Completed.
        scratch_->set_knobs({{QStringLiteral("OUTPUT"), QStringLiteral("invalid-utf8")}});
        const ToolOutcome outcome = run_on_worker(invocation({QStringLiteral("status")}));
        QCOMPARE(outcome.kind, ToolOutcome::Kind::FailedToRun);
        QVERIFY(!outcome.error.isEmpty());
    }

    void missing_tool_fails_to_run() {
        QFile::remove(tool_);
        const ToolOutcome outcome = run_on_worker(invocation({QStringLiteral("status")}));
        QCOMPARE(outcome.kind, ToolOutcome::Kind::FailedToRun);
        QVERIFY(!outcome.error.isEmpty());
    }

    void tool_without_execute_permission_fails_to_run() {
        QFile(tool_).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // A user who may execute any file would still see the file as executable, so the failure
        // cannot happen and the test is skipped.
        if (QFileInfo(tool_).isExecutable()) QSKIP("this user may execute any file");
        QCOMPARE(run_on_worker(invocation({QStringLiteral("status")})).kind, ToolOutcome::Kind::FailedToRun);
    }

    void missing_working_directory_fails_to_run() {
        ToolInvocation missing_folder = invocation({QStringLiteral("status")});
        missing_folder.working_directory = QDir(scratch_->home()).filePath(QStringLiteral("nowhere"));
        QCOMPARE(run_on_worker(missing_folder).kind, ToolOutcome::Kind::FailedToRun);
    }

    void hanging_tool_is_killed_at_the_timeout() {
        scratch_->set_knobs({{QStringLiteral("STATUS_HANG"), QStringLiteral("1")}});
        QElapsedTimer timer;
        timer.start();
        const ToolOutcome outcome = run_on_worker(invocation({QStringLiteral("status")}, 500ms));
        QCOMPARE(outcome.kind, ToolOutcome::Kind::TimedOut);
        QVERIFY(!outcome.error.isEmpty());
        QVERIFY2(timer.elapsed() < 10000, "the runner waited for the hanging child instead of killing it");
    }

    void killed_child_is_gone_after_the_timeout() {
        const QString pid_file = QDir(scratch_->home()).filePath(QStringLiteral("pid"));
        // $$ is the shell's pid and exec keeps it for sleep, so the file names the process that
        // must be killed. A killed but unreaped child would still have a /proc entry, so its
        // absence shows it was also reaped.
        const QString script = write_script(QStringLiteral("sleeper"), "echo $$ > \"$1\"\nexec sleep 60\n");
        const ToolOutcome outcome = run_on_worker({script, {pid_file}, scratch_->program_folder(), 300ms});
        QCOMPARE(outcome.kind, ToolOutcome::Kind::TimedOut);
        QFile file(pid_file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray pid = file.readAll().trimmed();
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)));
    }

    void returns_when_the_tool_exits_although_its_daemon_holds_the_pipes() {
        // connect then forks a child that sleeps 20 s and keeps stdout and stderr open. The runner
        // must return when the tool itself exits, well within the 15 s timeout and the 10 s bound,
        // instead of waiting for end of file on the pipes.
        scratch_->set_knobs({{QStringLiteral("DAEMON_SECONDS"), QStringLiteral("20")}});
        QFile(QDir(scratch_->program_folder()).filePath(QStringLiteral("config_test02")))
            .open(QIODevice::WriteOnly);
        QElapsedTimer timer;
        timer.start();
        const ToolOutcome outcome = run_on_worker(
            invocation({QStringLiteral("connect"), QStringLiteral("--kubeconfig"),
                        QDir(scratch_->program_folder()).filePath(QStringLiteral("config_test02")),
                        QStringLiteral("--namespace"), QStringLiteral("test"), QStringLiteral("--lite")},
                       15s));
        QCOMPARE(outcome.kind, ToolOutcome::Kind::Completed);
        QCOMPARE(outcome.exit_code, 0);
        QVERIFY(outcome.standard_output.contains(QStringLiteral("Connected tunnel")));
        QVERIFY2(timer.elapsed() < 10000, "the runner waited for the daemon's pipes");
    }

    void runs_at_the_same_time_on_several_workers() {
        // Each run waits 300 ms first, so the six async runs overlap. All must succeed, and the
        // log must hold six lines, one per concurrent run.
        scratch_->set_knobs({{QStringLiteral("STATUS_DELAY_MS"), QStringLiteral("300")}});
        std::vector<std::future<ToolOutcome>> runs;
        for (int i = 0; i < 6; ++i)
            runs.push_back(std::async(std::launch::async,
                                      [this] { return run_tool(invocation({QStringLiteral("status")})); }));
        for (auto& run : runs) QVERIFY(run.get().succeeded());
        QCOMPARE(scratch_->standin_invocations().size(), 6);
    }
};

QTEST_GUILESS_MAIN(ToolRunnerTest)
#include "test_tool_runner.moc"
