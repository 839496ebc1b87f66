// The application as main starts it, reporting for the start-up benchmark:
//   bench_app_start BASE_URL CA_BUNDLE [stall]
// With "stall", a 1 ms timer on the UI thread measures the longest stall while start-up runs.
#include "app/application_setup.h"
#include "app/close_request.h"
#include "app/tunnelyard_gui.h"
#include "startup_report.h"

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QWidget>

#include <cstdlib>
#include <memory>

using namespace tunnelyard;
using namespace tunnelyard::bench;

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc < 3) return 2;
    const bool measure_stalls = argc > 3 && QByteArray(argv[3]) == "stall";
    std::unique_ptr<StallMeter> stalls;
    if (measure_stalls) stalls = std::make_unique<StallMeter>();

    set_up_application(&application);
    Settings settings = Settings::built_in();
    settings.file_server_url = QString::fromLocal8Bit(argv[1]);
    settings.ca_bundle = QString::fromLocal8Bit(argv[2]);
    QWidget root;
    TunnelyardGUI gui(&root, settings);
    bind_close_request(&root, [&gui] { gui.on_closing(); });
    FirstPaint first_paint(&root, [] { report("drawn_ns", double(steady_now_ns())); });
    root.show();

    // Start-up has ended once its worker has and the last sync dialog has closed itself.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (gui.running_workers() != 0) return;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && qobject_cast<QDialog*>(widget)) return;
        if (stalls) report("longest_stall_ms", stalls->longest_ms());
        report("resident_kib", double(resident_kib()));
        report("log_lines", gui.log_text->document()->blockCount() - 1);
        std::_Exit(0);
    });
    poll.start(100);
    return QApplication::exec();
}
