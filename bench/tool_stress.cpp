// Drives one application with rapid random clicks on the environment buttons and the bulk buttons
// while the stand-in tool's faults change at random between clicks (delays, failures with standard
// error text, hangs past the timeouts, dead tunnels, newer status words), then waits until every
// worker has ended and checks that no environment is left busy, that each row shows its connected
// flag and that every button is enabled. Prints the figures; not a test.
//   bench_tool_stress [ACTIONS=1000] [SEED]
#include "support/test_support.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMap>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstdio>

using namespace tunnelyard;
using namespace tunnelyard::testing;

namespace {

constexpr int kCheckpointEvery = 50;

// One random fault set for the stand-in: none, or one to three faults together.
QMap<QString, QString> random_knobs(QRandomGenerator& random) {
    const QList<QMap<QString, QString>> faults{
        {{"DELAY_MS", "40"}},
        {{"DELAY_MS", "250"}},
        {{"CONNECT_DELAY_MS", "500"}},
        {{"CONNECT_EXIT", "1"}, {"CONNECT_STDERR", "Error: failed to connect to cluster\ncheck kubeconfig"}},
        {{"CONNECT_EXIT", "3"}},
        {{"STATUS_EXIT", "1"}, {"STATUS_STDERR", "Error: daemon is not running"}},
        {{"STATUS_EXIT", "1"}, {"STATUS_STDERR", "open /root/.kubevpn/db: no such file or directory"}},
        {{"DISCONNECT_EXIT", "2"}, {"DISCONNECT_STDERR", "Error: connection busy"}},
        {{"DISCONNECT_ALL_EXIT", "1"}},
        {{"CONNECT_HANG", "1"}},
        {{"STATUS_HANG", "1"}},
        {{"DISCONNECT_HANG", "1"}},
        {{"DISCONNECT_ALL_HANG", "1"}},
        {{"CONNECT_RESULT", "disconnected"}},
        {{"STATUS_CASE", "lower"}},
        {{"OUTPUT", "crlf"}},
        {{"OUTPUT", "invalid-utf8"}},
        {{"DAEMON_SECONDS", "1"}},
    };
    QMap<QString, QString> knobs;
    const int count = int(random.bounded(4));
    for (int i = 0; i < count; ++i) knobs.insert(faults[random.bounded(faults.size())]);
    return knobs;
}

// A log line with its variable parts (environment names, IDs, tool texts) taken out.
QString line_kind(const QString& line) {
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    static const QRegularExpression chinese(QStringLiteral("\\p{Han}"));
    // The application's own lines are Chinese; the others continue a multi-line tool text.
    if (!line.contains(chinese))
        return QStringLiteral("(continued tool output: status table, standard error)");
    QString kind = line;
    kind.replace(QStringLiteral("test02"), QStringLiteral("{env}"))
        .replace(QStringLiteral("test03"), QStringLiteral("{env}"));
    const qsizetype colon = kind.indexOf(QStringLiteral(": "));
    if (colon >= 0) kind = kind.left(colon + 2) + QStringLiteral("…");
    return kind.replace(digits, QStringLiteral("{n}"));
}

bool wait_for_workers(const App& app, int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    while (app.gui->running_workers() != 0) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(10);
    }
    // Whatever the last workers posted runs now.
    QTest::qWait(50);
    return true;
}

// Waits until every worker has ended, then checks that no environment is busy, that each row
// shows its connected flag and that every button is enabled; each breach is described.
QStringList check_when_idle(const App& app, const QString& when) {
    QStringList violations;
    if (!wait_for_workers(app, 300000))
        violations << when + QStringLiteral(": workers still running after 300 s");
    for (const QString& env : {QStringLiteral("test02"), QStringLiteral("test03")}) {
        if (app.is_busy(env)) violations << when + QStringLiteral(": ") + env + QStringLiteral(" left busy");
        const QString expected = app.is_connected(env) ? kShownConnected : kShownNotConnected;
        if (app.shown_status(env) != expected)
            violations << QStringLiteral("%1: %2 shows \"%3\" but is %4")
                              .arg(when, env, app.shown_status(env),
                                   app.is_connected(env) ? QStringLiteral("connected")
                                                         : QStringLiteral("not connected"));
    }
    for (QPushButton* button : app.root->findChildren<QPushButton*>())
        if (!button->isEnabled())
            violations << when + QStringLiteral(": ") + button->text() + QStringLiteral(" disabled");
    return violations;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const int actions = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const quint32 seed = argc > 2 ? QByteArray(argv[2]).toUInt() : 20260812;
    QRandomGenerator random(seed);

    ScratchHome scratch;
    scratch.place_standin();
    scratch.place_kubeconfigs({"test02", "test03"});
    Settings settings = fast_settings();
    // Hangs end at these timeouts; the tool's own delays stay below them.
    settings.tool_timeouts.status = 1s;
    settings.tool_timeouts.disconnect = 1s;
    settings.tool_timeouts.disconnect_all = 1s;
    settings.tool_timeouts.connect = 1s;
    settings.tool_timeouts.connect_all_pause = 50ms;
    App app = start_app(settings);
    if (!wait_for_workers(app, 60000)) {
        std::fprintf(stderr, "the start-up did not end\n");
        return 1;
    }
    app.show_window();
    const int start_lines = int(app.log_lines().size());

    const QList<QPair<QString, QPushButton*>> buttons{{"test02", app.env_button("test02")},
                                                      {"test03", app.env_button("test03")},
                                                      {"全部连接", app.bulk_button("全部连接")},
                                                      {"全部断开", app.bulk_button("全部断开")}};
    QMap<QString, int> clicks;
    int knob_changes = 0;
    int checkpoints = 0;
    QStringList violations;
    for (int action = 0; action < actions; ++action) {
        if (random.bounded(4) == 0) {
            scratch.set_knobs(random_knobs(random));
            ++knob_changes;
        }
        const auto& [name, button] = buttons[random.bounded(buttons.size())];
        click(button);
        ++clicks[name];
        QTest::qWait(int(random.bounded(51)));
        // Besides the end, every so often: the state after an idle moment amid the clicks.
        if ((action + 1) % kCheckpointEvery == 0 && action + 1 < actions) {
            violations << check_when_idle(app, QStringLiteral("after %1 actions").arg(action + 1));
            ++checkpoints;
        }
    }
    violations << check_when_idle(app, QStringLiteral("at the end"));
    ++checkpoints;
    QMap<QString, int> outcomes;
    for (const QString& line : app.log_lines().mid(start_lines)) ++outcomes[line_kind(line)];

    std::printf("actions done: %d (seed %u), knob changes: %d\n", actions, seed, knob_changes);
    for (auto it = clicks.begin(); it != clicks.end(); ++it)
        std::printf("  clicks on %s: %d\n", qPrintable(it.key()), it.value());
    std::printf("outcomes seen (log lines by kind):\n");
    QList<QPair<int, QString>> sorted;
    for (auto it = outcomes.begin(); it != outcomes.end(); ++it) sorted << qMakePair(it.value(), it.key());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [count, kind] : sorted) std::printf("  %6d  %s\n", count, qPrintable(kind));
    std::printf("end state: test02 %s, test03 %s\n", qPrintable(app.shown_status("test02")),
                qPrintable(app.shown_status("test03")));
    std::printf("idle checkpoints: %d\n", checkpoints);
    std::printf("invariant violations: %lld\n", static_cast<long long>(violations.size()));
    for (const QString& violation : violations) std::printf("  VIOLATION %s\n", qPrintable(violation));
    std::fflush(stdout);
    return violations.isEmpty() ? 0 : 1;
}
