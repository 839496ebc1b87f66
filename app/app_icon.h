#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace tunnelyard {

// The application's mark, a tunnel mouth with a road running into it, drawn from one set of
// shapes on a 256-unit square: as pixels for the window and the desktop, and as SVG.
QImage draw_app_icon(int size);
QString app_icon_svg();
QIcon app_icon();

}  // namespace tunnelyard
