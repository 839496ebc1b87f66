/*
 * Makes Chinese (China) the default locale and installs Qt's own qtbase translation from Qt's
 * translations directory. The application owns the translator as its parent; if no translation
 * file loads, the translator is deleted and Qt's texts stay untranslated.
 */
#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tunnelyard {

void install_chinese_translations(QCoreApplication* application) {
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    auto* translator = new QTranslator(application);
    // The file name is built from the prefix, the separator and the locale, as in qtbase_zh_CN.
    if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

}  // namespace tunnelyard
