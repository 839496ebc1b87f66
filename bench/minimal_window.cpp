// The start-up benchmark's baseline: a Qt Widgets program that shows an empty 400 x 300 window.
#include "startup_report.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>

using namespace tunnelyard::bench;

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(400, 300);
    FirstPaint first_paint(&window, [] {
        report("drawn_ns", double(steady_now_ns()));
        // Nothing runs in the background: start-up has ended once the window is drawn.
        QTimer::singleShot(500, [] {
            report("resident_kib", double(resident_kib()));
            std::_Exit(0);
        });
    });
    window.show();
    return QApplication::exec();
}
