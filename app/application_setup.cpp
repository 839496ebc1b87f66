/*
 * Sets application-wide state before the window is built: Qt's Chinese translations first, then
 * the window icon, then the desktop file name that ties the window to its desktop entry.
 */
#include "app/application_setup.h"

#include "app/app_icon.h"
#include "app/translations.h"

#include <QGuiApplication>

namespace tunnelyard {

void set_up_application(QGuiApplication* application) {
    install_chinese_translations(application);
    QGuiApplication::setWindowIcon(app_icon());
    QGuiApplication::setDesktopFileName(QStringLiteral("tunnelyard"));
}

}  // namespace tunnelyard
