// The application as the self-update test and the SIGKILL campaign run it: its file server, CA
// bundle, update key and (optionally) the executable an update replaces come from the environment
// (the restarted build inherits it through the update script), and every change of its activity
// log is mirrored at once into TUNNELYARD_CHILD_LOG_DIR/<pid>.log.
#include "app/close_request.h"
#include "app/tunnelyard_gui.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QWidget>

#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    tunnelyard::Settings settings = tunnelyard::Settings::built_in();
    settings.file_server_url = qEnvironmentVariable("TUNNELYARD_CHILD_SERVER");
    settings.ca_bundle = qEnvironmentVariable("TUNNELYARD_CHILD_CA");
    settings.update_public_key = qEnvironmentVariable("TUNNELYARD_CHILD_KEY");
    settings.executable_path = qEnvironmentVariable("TUNNELYARD_CHILD_EXECUTABLE");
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
    write_log();
    QObject::connect(gui.log_text, &QPlainTextEdit::textChanged, write_log);
    const int exit_code = QApplication::exec();
    write_log();
    std::_Exit(exit_code);
}
