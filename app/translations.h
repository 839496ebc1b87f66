#pragma once

class QCoreApplication;

namespace tunnelyard {

// Makes Qt's own texts (context menus, standard buttons) Simplified Chinese, like the rest of the
// window, whatever the system's language.
void install_chinese_translations(QCoreApplication* application);

}  // namespace tunnelyard
