// The application as a test runs it for a real self-update: its file server, CA bundle and
// update key come from the environment (the restarted build inherits it through the update
// script), and it mirrors its activity log into TUNNELYARD_CHILD_LOG_DIR/<pid>.log.
#include "app/close_request.h"
#include "app/tunnelyard_gui.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    tunnelyard::Settings settings = tunnelyard::Settings::built_in();
    settings.file_server_url = qEnvironmentVariable("TUNNELYARD_CHILD_SERVER");
    settings.ca_bundle = qEnvironmentVariable("TUNNELYARD_CHILD_CA");
    settings.update_public_key = qEnvironmentVariable("TUNNELYARD_CHILD_KEY");
    QWidget root;
    tunnelyard::TunnelyardGUI gui(&root, settings);
    tunnelyard::bind_close_request(&root, [&gui] { gui.on_closing(); });
    root.show();

    const QString log_path =
        QDir(qEnvironmentVariable("TUNNELYARD_CHILD_LOG_DIR"))
            .filePath(QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".log"));
    const auto write_log = [&] {
        QFile file(log_path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(gui.log_text->toPlainText().toUtf8());
    };
    QTimer mirror;
    QObject::connect(&mirror, &QTimer::timeout, write_log);
    mirror.start(100);
    const int exit_code = QApplication::exec();
    write_log();
    std::_Exit(exit_code);
}
