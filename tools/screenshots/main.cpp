// Shows the application on the X display in each state worth a picture and saves what the screen
// shows as PNG files:
//   tunnelyard-screenshots OUT_FOLDER
// Runs the real window against the stand-in kubevpn and a local HTTPS file server in a scratch
// home folder; scripts/take-screenshots.sh runs it under Xvfb.
#include "app/application_setup.h"
#include "support/fault_server.h"
#include "support/test_pki.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace tunnelyard;
using namespace tunnelyard::testing;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "tunnelyard-screenshots: %s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

void wait_for(const std::function<bool()>& condition, const char* what) {
    QDeadlineTimer deadline(30000);
    while (!condition()) {
        if (deadline.hasExpired()) fail(what);
        QTest::qWait(20);
    }
}

QList<QWidget*> visible_dialogs() {
    QList<QWidget*> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<QDialog*>(widget)) dialogs << widget;
    }
    return dialogs;
}

// Saves the screen around the main window and every dialog on it.
void save_screen(QWidget* window, const QString& path) {
    QTest::qWait(300);  // let the last paint reach the X server
    QRect area = window->frameGeometry();
    for (QWidget* dialog : visible_dialogs()) area |= dialog->frameGeometry();
    area = area.adjusted(-12, -12, 12, 12);
    if (!QGuiApplication::primaryScreen()
             ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
             .save(path))
        fail(qPrintable(QStringLiteral("cannot write ") + path));
    std::printf("%s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    set_up_application(&application);
    if (argc != 2) fail("usage: tunnelyard-screenshots OUT_FOLDER");
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) fail("cannot create the output folder");

    // A file server with newer kubeconfig files, sent slowly enough to see the sync dialog.
    QTemporaryDir pki_dir;
    const TestPki pki = make_test_pki(pki_dir.path());
    FaultServer server(pki);
    for (const QString& name : {QStringLiteral("config_test02"), QStringLiteral("config_test03")})
        server.set_file(QStringLiteral("/logfile/") + name,
                        QByteArray("apiVersion: v1\nkind: Config\n").repeated(4));
    server.set_throttle(8, std::chrono::milliseconds(100));

    ScratchHome scratch;
    scratch.place_standin();
    scratch.set_knobs({{QStringLiteral("KUBEVPN_STANDIN_CONNECT_DELAY_MS"), QStringLiteral("300")}});
    Settings settings = fast_settings();
    settings.file_server_url = server.base_url();
    settings.ca_bundle = pki.ca_cert;

    App app = start_app(settings);
    app.root->move(60, 60);
    app.show_window();
    QWidget* window = app.root.get();

    wait_for(
        [] {
            for (QWidget* dialog : visible_dialogs()) {
                if (dialog->windowTitle() == QStringLiteral("配置文件同步") &&
                    dialog->findChild<QProgressBar*>())
                    return true;
            }
            return false;
        },
        "the sync dialog did not appear");
    save_screen(window, out.filePath(QStringLiteral("sync-dialog.png")));

    app.wait_until_idle();
    save_screen(window, out.filePath(QStringLiteral("first-start.png")));

    click(app.env_button(QStringLiteral("test02")));
    wait_for(
        [&app] {
            return app.is_connected(QStringLiteral("test02")) && !app.is_busy(QStringLiteral("test02"));
        },
        "test02 did not connect");
    app.wait_until_idle();
    save_screen(window, out.filePath(QStringLiteral("connected.png")));

    // The question blocks in its own event loop: a timer takes the picture from there, then answers.
    bool answered = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [window, &out, &answer, &answered] {
        for (QWidget* dialog : visible_dialogs()) {
            if (!qobject_cast<QMessageBox*>(dialog)) continue;
            answer.stop();
            save_screen(window, out.filePath(QStringLiteral("close-question.png")));
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("取消")) button->click();
            }
            answered = true;
        }
    });
    answer.start(50);
    window->close();
    wait_for([&answered] { return answered && visible_dialogs().isEmpty(); },
             "the close question was not answered");
    app.wait_until_idle();

    std::fflush(stdout);
    std::_Exit(0);
}
