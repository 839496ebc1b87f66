// Makes a packaged build: the executable with its three resources inside.
//   tunnelyard-bundle EXECUTABLE RESOURCE_FOLDER TOOL_NAME OUT
// TOOL_NAME is the platform's name of the kubevpn executable (kubevpn_linux or kubevpn.exe); the
// folder must also hold config_test02 and config_test03. Sign OUT afterwards with tunnelyard-sign.
#include "provisioning/resource_bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: tunnelyard-bundle EXECUTABLE RESOURCE_FOLDER TOOL_NAME OUT\n");
        return 2;
    }
    const QDir folder(arguments[1]);
    QStringList sources;
    for (const QString& name :
         {arguments[2], QStringLiteral("config_test02"), QStringLiteral("config_test03")}) {
        const QString path = folder.filePath(name);
        if (!QFileInfo(path).isFile()) {
            std::fprintf(stderr, "tunnelyard-bundle: %s is missing\n", qPrintable(path));
            return 1;
        }
        sources.append(path);
    }
    const QString error = tunnelyard::write_resource_bundle(arguments[0], sources, arguments[3]);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "tunnelyard-bundle: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
