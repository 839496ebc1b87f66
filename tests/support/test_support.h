#pragma once

#include "app/settings.h"
#include "app/tunnelyard_gui.h"

#include <QMap>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QPushButton;
class QWidget;

namespace tunnelyard::testing {

using namespace std::chrono_literals;

// A scratch home folder (HOME points at it while it lives) and a scratch working directory that
// serves as the resource folder. Construct it while no worker runs: workers read the environment.
class ScratchHome {
public:
    ScratchHome();
    ~ScratchHome();

    QString home() const { return home_.path(); }
    QString program_folder() const;
    QString resources() const { return resources_.path(); }

    // Puts the stand-in tool into the program folder under the Linux tool name, as provisioning
    // would; the stand-in then keeps its state and log beside itself.
    void place_standin() const;
    // Fault knobs read by the stand-in at every invocation.
    void set_knobs(const QMap<QString, QString>& knobs) const;
    // Rows of the stand-in's connection table: ID, kubeconfig, namespace, status.
    void set_standin_connections(const QList<QStringList>& rows) const;
    // Creates the kubeconfig files of the given environments in the program folder.
    void place_kubeconfigs(const QStringList& envs) const;
    QString kubeconfig(const QString& env) const;
    // Environments whose kubeconfig the stand-in holds a connected tunnel for.
    QStringList standin_connected_envs() const;
    // Every invocation of the stand-in so far: the arguments after the program, one list each.
    QList<QStringList> standin_invocations() const;
    QStringList standin_working_directories() const;

private:
    QTemporaryDir home_;
    QTemporaryDir resources_;
    QByteArray old_home_;
    QString old_current_;
};

// Timeouts short enough for tests; the tool's own delays are set against these.
Settings fast_settings();

// A main window with its application object.
struct App {
    App() = default;
    App(App&&) = default;
    App& operator=(App&&) = default;
    // Workers use the application object to their end, so it outlives them.
    ~App();

    std::unique_ptr<QWidget> root;
    std::unique_ptr<TunnelyardGUI> gui;

    // Routes close requests to on_closing, as main does, and shows the window.
    void show_window() const;
    // Waits until every worker has ended and every posted call has run.
    void wait_until_idle() const;
    QStringList log_lines() const;
    // The log lines of start-up recovery, from its first line on.
    QStringList recovery_log_lines() const;
    // The log lines after the first `count` ones.
    QStringList log_lines_after(int count) const { return log_lines().mid(count); }

    QPushButton* env_button(const QString& env) const;
    QPushButton* bulk_button(const QString& text) const;
    bool is_connected(const QString& env) const;
    bool is_busy(const QString& env) const;
    void set_connected(const QString& env, bool connected) const;
    // What the environment's row shows: its status label text and its colour name.
    QString shown_status(const QString& env) const;
};

App start_app(const Settings& settings = fast_settings());
// An application whose start-up has ended.
App start_app_and_wait(const Settings& settings = fast_settings());

// What an environment row shows (App::shown_status) when connected and when not.
inline const QString kShownConnected = QStringLiteral("已连接 green 断开");
inline const QString kShownNotConnected = QStringLiteral("未连接 red 连接");

// Knobs written as "KEY=VALUE;KEY=VALUE", for test tables.
QMap<QString, QString> knobs_from(const QString& text);

// Compares log lines; an expected line ending in "*" matches any line that starts with the rest.
void compare_log_lines(const QStringList& actual, const QStringList& expected);

// Every dialog shown while it lives, as the user saw it when it appeared.
class DialogRecorder : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
        bool moving_bar = false;
        QStringList buttons;
        QRect geometry;
        Qt::WindowModality modality = Qt::NonModal;
        QWidget* owner = nullptr;
    };

    DialogRecorder();
    ~DialogRecorder() override;

    QList<Seen> seen() const { return seen_; }
    // "title: text" of each dialog, in order.
    QStringList summary() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<Seen> seen_;
};

// Runs one test function of this program again as an unprivileged user, for checks that root's
// rights would defeat, and records its failure. Returns false when this is not root.
bool rerun_unprivileged(const char* test_function);

// Clicks a button as a user would.
void click(QPushButton* button);

// A file's bytes, or "<missing>" when it cannot be read.
QByteArray read_file(const QString& path);
// Writes the bytes to the file, creating its folder; throws std::runtime_error when it cannot.
void write_file(const QString& path, const QByteArray& content);

// Copies a file and makes the copy executable.
void copy_executable(const QString& from, const QString& to);

}  // namespace tunnelyard::testing
