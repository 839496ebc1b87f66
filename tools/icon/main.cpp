// Writes the application's icon for installation:
//   tunnelyard-icon OUT_FOLDER
// makes OUT_FOLDER/scalable/apps/tunnelyard.svg and OUT_FOLDER/NxN/apps/tunnelyard.png, the
// layout of the hicolor icon theme.
#include "app/app_icon.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include <cstdio>

// The arguments include the program name, so exactly one user argument is expected; otherwise the
// usage text is printed and the exit code is 2.
int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: tunnelyard-icon OUT_FOLDER\n");
        return 2;
    }
    const QDir out(arguments[1]);
    const auto fail = [](const QString& what) {
        std::fprintf(stderr, "tunnelyard-icon: cannot write %s\n", qPrintable(what));
        return 1;
    };
    const QString svg_path = out.filePath(QStringLiteral("scalable/apps/tunnelyard.svg"));
    // QSaveFile writes to a temporary file and only replaces the target on commit, so a failed
    // write leaves no partial svg. The || chain creates the folder before opening.
    QSaveFile svg(svg_path);
    if (!out.mkpath(QStringLiteral("scalable/apps")) || !svg.open(QIODevice::WriteOnly) ||
        svg.write(tunnelyard::app_icon_svg().toUtf8()) < 0 || !svg.commit())
        return fail(svg_path);
    // Each size gets its own hicolor folder, for example 48x48/apps/tunnelyard.png. The first
    // failure exits with 1 and keeps the files already written.
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        const QString png = out.filePath(folder + QStringLiteral("/tunnelyard.png"));
        if (!out.mkpath(folder) || !tunnelyard::draw_app_icon(size).save(png, "PNG")) return fail(png);
    }
    return 0;
}
