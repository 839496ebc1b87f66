/*
 * Scans /proc for processes whose executable, or any one argument, lies under the given folders,
 * skipping this process itself; each hit comes back with its pid, the target of its exe link and
 * its arguments joined by spaces. wait_for_script_end repeats that scan every 20 ms until no
 * command line contains the script path. kill_stray_processes takes one scan, sends SIGKILL to
 * every hit, then polls each until it has gone or become a zombie.
 */
#include "stray_processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

#include <unistd.h>

namespace tunnelyard::bench {

namespace {

// The added slash makes this a folder test: for "/tmp/a", "/tmp/ab/x" does not match, nor does
// "/tmp/a" itself.
bool lies_under(const QString& path, const QStringList& folders) {
    for (const QString& folder : folders)
        if (path.startsWith(folder + u'/')) return true;
    return false;
}

QStringList arguments_of(const QString& proc_entry) {
    QFile file(proc_entry + QStringLiteral("/cmdline"));
    QStringList arguments;
    if (!file.open(QIODevice::ReadOnly)) return arguments;
    // cmdline holds NUL-separated arguments; dropping empty pieces removes the one after the final
    // NUL. An entry that cannot be opened, such as a process that has already ended, yields no
    // arguments.
    for (const QByteArray& argument : file.readAll().split('\0'))
        if (!argument.isEmpty()) arguments << QString::fromLocal8Bit(argument);
    return arguments;
}

}  // namespace

QList<StrayProcess> stray_processes(const QStringList& folders) {
    QList<StrayProcess> found;
    const pid_t self = ::getpid();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        // Entries such as "self" are not numbers and are skipped; skipping our own pid keeps the
        // scan from ever killing itself.
        if (!numeric || pid == self) continue;
        const QString proc_entry = QStringLiteral("/proc/") + entry;
        // The target is empty when the link cannot be read, and then only the arguments can make
        // the process match.
        const QString executable = QFileInfo(proc_entry + QStringLiteral("/exe")).symLinkTarget();
        const QStringList arguments = arguments_of(proc_entry);
        bool names_a_file = false;
        for (const QString& argument : arguments)
            names_a_file = names_a_file || lies_under(argument, folders);
        if (lies_under(executable, folders) || names_a_file)
            found << StrayProcess{pid, executable, arguments.join(u' ')};
    }
    return found;
}

bool wait_for_script_end(const QString& script, int timeout_ms) {
    const QString folder = QFileInfo(script).absolutePath();
    // Only sleep time is counted, not scan time, so the real wait can run past timeout_ms. The
    // scan happens before the timeout test, so a script that ends right at the deadline still
    // gives true.
    for (int waited = 0;; waited += 20) {
        bool running = false;
        for (const StrayProcess& process : stray_processes({folder}))
            running = running || process.command_line.contains(script);
        if (!running) return true;
        if (waited >= timeout_ms) return false;
        QThread::msleep(20);
    }
}

int kill_stray_processes(const QStringList& folders) {
    const QList<StrayProcess> strays = stray_processes(folders);
    // Every process gets its signal before any waiting, so their shutdowns overlap.
    for (const StrayProcess& process : strays) ::kill(process.pid, SIGKILL);
    for (const StrayProcess& process : strays) {
        // Gone, or a zombie whose parent is the update script or init and reaps it.
        for (int waited = 0; waited < 5000 && ::kill(process.pid, 0) == 0; waited += 10) {
            QFile status(QStringLiteral("/proc/%1/stat").arg(process.pid));
            // A zombie can outlive its parent's reaping window, so the state field after the
            // parenthesised name ends the wait.
            if (status.open(QIODevice::ReadOnly) && status.readAll().contains(") Z ")) break;
            QThread::msleep(10);
        }
    }
    return int(strays.size());
}

}  // namespace tunnelyard::bench
