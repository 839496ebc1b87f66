/*
 * Runs a program as a child process, blocking the calling thread, and sorts the result into
 * completed, timed out or failed to run. run_tool starts the process with forwarded standard input
 * and, on Windows, no console window. It waits without limit for the start and up to the
 * invocation's timeout for the exit, killing the process past that. Both output streams then go
 * through decode_tool_output, and output that is not valid in the system encoding makes the whole
 * run a failure to run.
 */
#include "tool_runner.h"

#include <QProcess>
#include <QStringDecoder>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tunnelyard {

std::optional<QString> decode_tool_output(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    // CR LF is replaced before lone CR, so "a\r\nb" becomes "a\nb" and not "a\n\nb".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

namespace {

// Whole seconds read as seconds, anything else as milliseconds: 30000 gives "30 秒", 1500 gives
// "1500 毫秒".
QString describe_duration(int milliseconds) {
    if (milliseconds % 1000 == 0) return QStringLiteral("%1 秒").arg(milliseconds / 1000);
    return QStringLiteral("%1 毫秒").arg(milliseconds);
}

ToolOutcome failed_to_run(QString error) {
    ToolOutcome outcome;
    outcome.kind = ToolOutcome::Kind::FailedToRun;
    outcome.error = std::move(error);
    return outcome;
}

}  // namespace

ToolOutcome run_tool(const ToolInvocation& invocation) {
    // Created, used and destroyed on this thread; QProcess needs no event loop when used this way.
    QProcess process;
    process.setProgram(invocation.program);
    process.setArguments(invocation.arguments);
    process.setWorkingDirectory(invocation.working_directory);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW; });
#endif

    process.start();
    // -1 waits for the start without limit; a program that cannot be started returns its
    // errorString as FailedToRun.
    if (!process.waitForStarted(-1)) return failed_to_run(process.errorString());

    // waitForFinished takes an int; -1 there waits without limit.
    const auto timeout_ms = static_cast<int>(invocation.timeout.count());
    if (!process.waitForFinished(timeout_ms)) {
        // waitForFinished also returns false when the process has already ended, so only a process
        // still running counts as timed out.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            // The killed process is waited for until it has ended, before the outcome is built.
            process.waitForFinished(-1);
            ToolOutcome outcome;
            outcome.kind = ToolOutcome::Kind::TimedOut;
            outcome.error =
                QStringLiteral("kubevpn 命令在 %1内未结束，已终止").arg(describe_duration(timeout_ms));
            return outcome;
        }
    }
    std::optional<QString> standard_output = decode_tool_output(process.readAllStandardOutput());
    std::optional<QString> standard_error = decode_tool_output(process.readAllStandardError());
    if (!standard_output || !standard_error)
        return failed_to_run(QStringLiteral("无法按系统编码解码 kubevpn 的输出"));

    ToolOutcome outcome;
    outcome.kind = ToolOutcome::Kind::Completed;
    // A tool killed by a signal has no exit code of its own; it counts as a failed command.
    outcome.exit_code = process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
    outcome.standard_output = std::move(*standard_output);
    outcome.standard_error = std::move(*standard_error);
    return outcome;
}

}  // namespace tunnelyard
