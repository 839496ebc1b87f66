#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

namespace tunnelyard::bench {

// A process that the campaign's children left running outside their own process group: an update
// script, a build it restarted, an orphaned tool.
struct StrayProcess {
    pid_t pid = 0;
    QString executable;
    QString command_line;
};

// Processes whose executable lies under one of `folders`, or whose command line names a file there.
QList<StrayProcess> stray_processes(const QStringList& folders);

// Waits, up to `timeout_ms`, until no process runs the update script `script`. False on a timeout.
bool wait_for_script_end(const QString& script, int timeout_ms);

// Kills every stray process with SIGKILL, by its id, and waits until each has gone. Returns how many
// there were.
int kill_stray_processes(const QStringList& folders);

}  // namespace tunnelyard::bench
