#include "app/application_setup.h"
#include "app/close_request.h"
#include "app/tunnelyard_gui.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    tunnelyard::set_up_application(&application);

    QWidget root;
    tunnelyard::TunnelyardGUI gui(&root);
    tunnelyard::bind_close_request(&root, [&gui] { gui.on_closing(); });
    root.show();
    const int exit_code = QApplication::exec();
    gui.remove_unpacked_resources();

    // Workers are never joined: end the process at once, before any destructor can race them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exit_code);
}
