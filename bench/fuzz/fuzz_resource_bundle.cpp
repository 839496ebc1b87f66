// Fuzzes the reader of the resources inside a packaged build, and the extraction of every file it
// lists into a scratch folder.
#include "provisioning/resource_bundle.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tunnelyard;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

struct Scratch {
    QTemporaryDir folder;
    QString executable = QDir(folder.path()).filePath(QStringLiteral("Tunnelyard_Manager"));
    QString target_folder = QDir(folder.path()).filePath(QStringLiteral("resources"));
};

// One scratch folder per process: the input is written to the same executable every time, and the
// extracted files go to a folder emptied after each input.
Scratch& scratch() {
    static Scratch instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Scratch& s = scratch();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile file(s.executable);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    }

    const std::optional<QList<BundledFile>> files = read_resource_bundle(s.executable);
    if (!files) return 0;
    require(QDir().mkpath(s.target_folder));
    qint64 previous_end = -1;
    QStringList extracted_names;
    for (const BundledFile& file : *files) {
        require(!file.name.isEmpty() && !file.name.contains(u'/') && file.name != QLatin1String("..") &&
                file.name != QLatin1String("."));
        require(file.offset >= 0 && file.size >= 0 && file.offset + file.size <= bytes.size());
        require(previous_end < 0 || file.offset == previous_end);
        previous_end = file.offset + file.size;

        const QString target = QDir(s.target_folder).filePath(file.name);
        require(QFileInfo(target).absolutePath() == QFileInfo(s.target_folder).absoluteFilePath());
        // A name the file system refuses may fail; then nothing at all is left under it.
        if (!extract_bundled_file(s.executable, file, target).isEmpty()) {
            require(!QFileInfo::exists(target));
            continue;
        }
        QFile extracted(target);
        require(extracted.size() == file.size);
        extracted.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        require(extracted.open(QIODevice::ReadOnly));
        require(extracted.readAll() == bytes.mid(file.offset, file.size));
        extracted_names << file.name;
    }
    // No temporary file is left beside the extracted ones.
    QStringList listed =
        QDir(s.target_folder)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    listed.sort();
    extracted_names.sort();
    require(listed == extracted_names);
    require(QDir(s.target_folder).removeRecursively());
    return 0;
}
