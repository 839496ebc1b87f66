// The application's start-up against a given file server, for tests that kill it part-way:
// tunnelyard_sync_child BASE_URL CA_BUNDLE
#include "app/tunnelyard_gui.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 3) return 2;
    tunnelyard::Settings settings = tunnelyard::Settings::built_in();
    settings.file_server_url = QString::fromLocal8Bit(argv[1]);
    settings.ca_bundle = QString::fromLocal8Bit(argv[2]);
    QWidget root;
    tunnelyard::TunnelyardGUI gui(&root, settings);
    std::_Exit(QApplication::exec());
}
