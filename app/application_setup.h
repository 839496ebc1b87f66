#pragma once

class QGuiApplication;

namespace tunnelyard {

// What every run of the window sets on the application before building it: Qt's own texts in
// Chinese, the window icon and the name of the desktop entry.
void set_up_application(QGuiApplication* application);

}  // namespace tunnelyard
