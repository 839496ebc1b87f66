#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tunnelyard {

// The result of one run of the tool: it completed (with its exit code and output), it ran past its
// timeout and was killed, or it could not be run at all.
struct ToolOutcome {
    enum class Kind { Completed, TimedOut, FailedToRun };

    Kind kind = Kind::FailedToRun;
    int exit_code = 0;
    QString standard_output;
    QString standard_error;
    // The failure's own description, for TimedOut and FailedToRun.
    QString error;

    bool succeeded() const { return kind == Kind::Completed && exit_code == 0; }
};

struct ToolInvocation {
    QString program;
    QStringList arguments;
    QString working_directory;
    std::chrono::milliseconds timeout{0};
};

// Runs the program with the arguments, each reaching it as one argument with no shell in between,
// and blocks the calling thread until it has exited or the timeout has passed. Returns as soon as
// the program itself has exited, even when a process it started still holds its output pipes.
// Worker threads only.
ToolOutcome run_tool(const ToolInvocation& invocation);

// Decodes tool output with the system's text encoding and turns CR LF and lone CR into LF; no
// value when the bytes are not valid in that encoding.
std::optional<QString> decode_tool_output(const QByteArray& bytes);

}  // namespace tunnelyard
