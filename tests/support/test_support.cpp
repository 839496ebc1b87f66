#include "support/test_support.h"

#include "app/close_request.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <stdexcept>

#include <unistd.h>

namespace tunnelyard::testing {

namespace {

// A missing log yields an empty list. Each non-empty line becomes its tab-separated fields, with
// no unescaping. The first field is the working directory and the rest are the arguments.
QList<QStringList> standin_log(const QString& folder) {
    QFile file(QDir(folder).filePath(QStringLiteral("kubevpn-standin.log")));
    QList<QStringList> lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty()) lines << QString::fromUtf8(line).split(u'\t');
    return lines;
}

}  // namespace

// Members are initialised in declaration order, so both temporary folders exist and the old HOME
// and directory are saved before the constructor body overwrites them.
ScratchHome::ScratchHome() : old_home_(qgetenv("HOME")), old_current_(QDir::currentPath()) {
    qputenv("HOME", QFile::encodeName(home_.path()));
    QDir::setCurrent(resources_.path());
}

// The body runs before the members are destroyed, so the process leaves the resources folder
// before that QTemporaryDir removes it.
ScratchHome::~ScratchHome() {
    qputenv("HOME", old_home_);
    QDir::setCurrent(old_current_);
}

QString ScratchHome::program_folder() const {
    return QDir(home_.path()).filePath(QStringLiteral("Tunnelyard"));
}

// copy_executable creates no folders, so the program folder is made first.
void ScratchHome::place_standin() const {
    QDir().mkpath(program_folder());
    copy_executable(QStringLiteral(TUNNELYARD_STANDIN_PATH),
                    QDir(program_folder()).filePath(QStringLiteral("kubevpn_linux")));
}

// Backslashes are escaped first; otherwise the backslashes added for newlines and tabs would be
// doubled again. For example, a value of a, tab, b is written as the five characters `a\tb`. Each
// key gets the `KUBEVPN_STANDIN_` prefix, lines follow the QMap's key order, and the whole file is
// replaced, so knobs left out of the map disappear.
void ScratchHome::set_knobs(const QMap<QString, QString>& knobs) const {
    QByteArray content;
    for (auto it = knobs.begin(); it != knobs.end(); ++it) {
        QString value = it.value();
        value.replace(u'\\', QStringLiteral("\\\\"))
            .replace(u'\n', QStringLiteral("\\n"))
            .replace(u'\t', QStringLiteral("\\t"));
        content += (QStringLiteral("KUBEVPN_STANDIN_") + it.key() + u'=' + value + u'\n').toUtf8();
    }
    write_file(QDir(program_folder()).filePath(QStringLiteral("kubevpn-standin.knobs")), content);
}

void ScratchHome::set_standin_connections(const QList<QStringList>& rows) const {
    QByteArray content;
    // Fields are joined by tabs without escaping, so a field that contains a tab or newline would
    // change the row's shape.
    for (const QStringList& row : rows) content += row.join(u'\t').toUtf8() + '\n';
    write_file(QDir(program_folder()).filePath(QStringLiteral("kubevpn-standin.state")), content);
}

void ScratchHome::place_kubeconfigs(const QStringList& envs) const {
    QDir().mkpath(program_folder());
    for (const QString& env : envs) write_file(kubeconfig(env), "apiVersion: v1\nkind: Config\n");
}

QString ScratchHome::kubeconfig(const QString& env) const {
    return QDir(program_folder()).filePath(QStringLiteral("config_") + env);
}

// Field 1 must equal the full kubeconfig path and field 3 must read "connected", ignoring case and
// surrounding whitespace, so a trailing "\r" still matches. Only test02 and test03 are recognised.
// Rows with fewer than four fields are skipped, and the result is sorted.
QStringList ScratchHome::standin_connected_envs() const {
    QFile file(QDir(program_folder()).filePath(QStringLiteral("kubevpn-standin.state")));
    QStringList envs;
    if (!file.open(QIODevice::ReadOnly)) return envs;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 4 || fields[3].trimmed().toLower() != "connected") continue;
        for (const QString& env : {QStringLiteral("test02"), QStringLiteral("test03")})
            if (QString::fromUtf8(fields[1]) == kubeconfig(env)) envs << env;
    }
    envs.sort();
    return envs;
}

QList<QStringList> ScratchHome::standin_invocations() const {
    QList<QStringList> invocations;
    // `line` is taken by value, so removeFirst changes a copy. standin_log never returns an empty
    // row, so there is always a first field to drop.
    for (QStringList line : standin_log(program_folder())) {
        line.removeFirst();
        invocations << line;
    }
    return invocations;
}

QStringList ScratchHome::standin_working_directories() const {
    QStringList folders;
    for (const QStringList& line : standin_log(program_folder())) folders << line.first();
    return folders;
}

Settings fast_settings() {
    Settings settings;
    // Nothing listens there: every download fails at once.
    settings.file_server_url = QStringLiteral("https://127.0.0.1:9");
    settings.tool_timeouts.status = 3s;
    settings.tool_timeouts.disconnect = 3s;
    settings.tool_timeouts.disconnect_all = 3s;
    settings.tool_timeouts.connect = 3s;
    settings.tool_timeouts.connect_all_pause = 200ms;
    return settings;
}

// The QTRY macro keeps processing events while it polls and fails the test after 30 seconds. The
// processEvents calls that follow let calls posted by finished workers run, and then deliver the
// dialogs' close.
void App::wait_until_idle() const {
    QTRY_VERIFY_WITH_TIMEOUT(gui->running_workers() == 0, 30000);
    QCoreApplication::processEvents();
    // Start-up leaves sync dialogs that would hold the input grab for another 3 seconds.
    for (QDialog* dialog : root->findChildren<QDialog*>()) dialog->close();
    QCoreApplication::processEvents();
}

App::~App() {
    // A moved-from App has no gui and nothing to wait for.
    if (!gui) return;
    QDeadlineTimer deadline(60000);
    while (gui->running_workers() != 0 && !deadline.hasExpired()) QTest::qWait(10);
    QCoreApplication::processEvents();
}

QStringList App::log_lines() const {
    QStringList lines = gui->log_text->toPlainText().split(u'\n');
    // Every line ends with a line break, so the last piece is empty.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

QStringList App::recovery_log_lines() const {
    const QStringList lines = log_lines();
    // The last occurrence is used, so a later recovery run replaces an earlier one. If the line
    // was never logged, the result is empty.
    const qsizetype first = lines.lastIndexOf(QStringLiteral("正在检查VPN连接状态..."));
    return first < 0 ? QStringList() : lines.mid(first);
}

QPushButton* App::env_button(const QString& env) const {
    return gui->env_controls.at(env).connect_button;
}

QPushButton* App::bulk_button(const QString& text) const {
    // findChildren searches every descendant. The first button whose text matches exactly wins,
    // and nullptr means none matched.
    for (QPushButton* button : root->findChildren<QPushButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

bool App::is_connected(const QString& env) const {
    // The connection table is shared with worker threads, so every read or write takes
    // connections_lock.
    const std::lock_guard lock(gui->connections_lock);
    return gui->connections.at(env).is_connected;
}

bool App::is_busy(const QString& env) const {
    const std::lock_guard lock(gui->connections_lock);
    return gui->connections.at(env).connecting;
}

void App::set_connected(const QString& env, bool connected) const {
    const std::lock_guard lock(gui->connections_lock);
    gui->connections.at(env).is_connected = connected;
}

QString App::shown_status(const QString& env) const {
    const EnvControl& controls = gui->env_controls.at(env);
    const QColor colour = controls.status_label->palette().color(QPalette::WindowText);
    // Exact green and red are reported by name; any other colour appears as QColor::name(), a
    // "#rrggbb" string. The result has the form "<label> <colour> <button>", which is the form of
    // kShownConnected.
    const QString colour_name = colour == QColor(QStringLiteral("green")) ? QStringLiteral("green")
                                : colour == QColor(QStringLiteral("red")) ? QStringLiteral("red")
                                                                          : colour.name();
    return controls.status_label->text() + u' ' + colour_name + u' ' + controls.connect_button->text();
}

QMap<QString, QString> knobs_from(const QString& text) {
    QMap<QString, QString> knobs;
    // Only the first '=' splits, so "A=1;B=x=y" gives A→"1" and B→"x=y". A piece with no '=' maps
    // to an empty value, and a repeated key keeps its last value.
    for (const QString& knob : text.split(u';', Qt::SkipEmptyParts))
        knobs.insert(knob.section(u'=', 0, 0), knob.section(u'=', 1));
    return knobs;
}

void compare_log_lines(const QStringList& actual, const QStringList& expected) {
    // QCOMPARE returns from this function on failure, so later lines are not checked after a size
    // mismatch.
    QCOMPARE(actual.size(), expected.size());
    for (int i = 0; i < actual.size(); ++i) {
        if (expected[i].endsWith(u'*'))
            QVERIFY2(actual[i].startsWith(expected[i].chopped(1)) && actual[i].size() >= expected[i].size(),
                     qPrintable(actual[i]));
        else
            QCOMPARE(actual[i], expected[i]);
    }
}

DialogRecorder::DialogRecorder() {
    // The filter is installed on the application object, so it sees events sent to every object. A
    // QApplication must exist before the recorder is made.
    qApp->installEventFilter(this);
}

DialogRecorder::~DialogRecorder() {
    qApp->removeEventFilter(this);
}

QStringList DialogRecorder::summary() const {
    QStringList lines;
    for (const Seen& dialog : seen_) lines << dialog.title + QStringLiteral(": ") + dialog.text;
    return lines;
}

bool DialogRecorder::eventFilter(QObject* watched, QEvent* event) {
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog && event->type() == QEvent::Show) {
        Seen seen;
        seen.title = dialog->windowTitle();
        for (QLabel* label : dialog->findChildren<QLabel*>()) seen.text += label->text();
        // A progress bar with maximum 0 is Qt's busy indicator. Only the first bar found is
        // checked, and label texts are concatenated without separators.
        seen.moving_bar = !dialog->findChildren<QProgressBar*>().isEmpty() &&
                          dialog->findChild<QProgressBar*>()->maximum() == 0;
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) seen.buttons << button->text();
        seen.geometry = QRect(dialog->pos(), dialog->size());
        seen.modality = dialog->windowModality();
        seen.owner = dialog->parentWidget();
        seen_ << seen;
    }
    // The base filter does not consume the event, so recording never changes what the dialog
    // receives.
    return QObject::eventFilter(watched, event);
}

bool rerun_unprivileged(const char* test_function) {
    // A non-root run does the checks itself (false). Under root the test binary is started again
    // through setpriv with a different user and group id, no supplementary groups, and only
    // `test_function`. Its output is forwarded to this process's channels. True means the caller
    // should skip its own checks; any child failure or a run longer than 120 seconds is recorded
    // as a failure here.
    if (::geteuid() != 0) return false;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(
        QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
         QStringLiteral("--"), QCoreApplication::applicationFilePath(), QString::fromLatin1(test_function)});
    if (!child.waitForFinished(120000)) {
        child.kill();
        QTest::qFail("the unprivileged run did not end", __FILE__, __LINE__);
        return true;
    }
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        QTest::qFail("the unprivileged run failed", __FILE__, __LINE__);
    return true;
}

void click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

void App::show_window() const {
    // The lambda keeps a raw pointer to the GUI, so this App must outlive the window's close.
    // QVERIFY returns early if the window is never exposed.
    bind_close_request(root.get(), [app = gui.get()] { app->on_closing(); });
    root->show();
    QVERIFY(QTest::qWaitForWindowExposed(root.get()));
}

App start_app_and_wait(const Settings& settings) {
    App app = start_app(settings);
    app.wait_until_idle();
    return app;
}

App start_app(const Settings& settings) {
    App app;
    app.root = std::make_unique<QWidget>();
    // The GUI gets the root widget as its parent, so root is created first. Start-up work may
    // still be running when this returns.
    app.gui = std::make_unique<TunnelyardGUI>(app.root.get(), settings);
    return app;
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    // The "<missing>" marker lets tests compare a missing file like any content, while an empty
    // file yields empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void write_file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

void copy_executable(const QString& from, const QString& to) {
    // QFile::copy does not overwrite an existing file, so any old copy is removed first. The
    // permissions grant owner read, write and execute, and read and execute to group and others.
    QFile::remove(to);
    if (!QFile::copy(from, to)) throw std::runtime_error("cannot copy " + from.toStdString());
    QFile(to).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                             QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

}  // namespace tunnelyard::testing
