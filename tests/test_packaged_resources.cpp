// A packaged build: the resources inside the executable, their unpacking at start-up into a private
// folder, and the damage the bundle reader must survive.
#include "provisioning/resource_bundle.h"
#include "selfupdate/build_signature.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace tunnelyard;
using namespace tunnelyard::testing;

namespace {

// Program bytes with no bundle appended, beginning with the ELF magic. Every hand-made bundle is
// appended to them, so entry offsets start at kProgram.size().
const QByteArray kProgram = QByteArrayLiteral(
    "\x7f"
    "ELF a program's bytes");

// Writes the value as exactly sizeof(T) little-endian bytes, whatever the host byte order.
template <typename T>
void append_le(QByteArray& out, T value) {
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

// Raw bytes rather than QString, so a name can be made that is not valid UTF-8.
struct RawEntry {
    QByteArray name;
    QByteArray content;
};

// Encodes a bundle by hand, so that tests can build the damage the writer never makes.
QByteArray encode_bundle(const QList<RawEntry>& entries, qint64 data_length_change = 0, quint32 version = 1,
                         qint64 index_length_change = 0) {
    // Layout: the program, then all contents back to back, then an index entry for each file (u16
    // name length, name, u32 mode, u64 size). A footer follows: u64 data length, u32 index length,
    // u32 version and the 8-byte end marker, 24 bytes in all. For kGoodEntries, data is 4+2+2 = 8
    // bytes, and each index entry is 2+13+4+8 = 27 bytes, giving 81.
    QByteArray data;
    QByteArray index;
    for (const RawEntry& entry : entries) {
        data += entry.content;
        append_le(index, quint16(entry.name.size()));
        index += entry.name;
        // Every entry records the octal mode 0644, owner read-write and read-only for others.
        append_le(index, quint32(0644));
        append_le(index, quint64(entry.content.size()));
    }
    QByteArray bundle = kProgram + data + index;
    // The change arguments misstate the recorded lengths, so a reader that checks them against the
    // real sizes must reject the bundle.
    append_le(bundle, quint64(data.size() + data_length_change));
    append_le(bundle, quint32(index.size() + index_length_change));
    // Version 1 is read; the test with version 2 expects rejection.
    append_le(bundle, version);
    bundle += "TYRESEND";
    return bundle;
}

const QList<RawEntry> kGoodEntries = {
    {"kubevpn_linux", "tool"}, {"config_test02", "02"}, {"config_test03", "03"}};

}  // namespace

class PackagedResourcesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScratchHome> scratch_;
    // Lives as long as the test object, so files in it carry over between test functions, while
    // scratch_ is renewed for each one.
    QTemporaryDir work_;

    QString work(const QString& name) const { return QDir(work_.path()).filePath(name); }
    QString installed(const QString& name) const { return QDir(scratch_->program_folder()).filePath(name); }

    // A packaged build whose tool is the stand-in, with two kubeconfig files.
    QString make_packaged_build() const {
        write_file(work("program"), kProgram);
        QDir().mkpath(work("sources"));
        copy_executable(QStringLiteral(TUNNELYARD_STANDIN_PATH), work("sources/kubevpn_linux"));
        write_file(work("sources/config_test02"), "packaged 02\n");
        write_file(work("sources/config_test03"), "packaged 03\n");
        const QStringList sources = {work("sources/kubevpn_linux"), work("sources/config_test02"),
                                     work("sources/config_test03")};
        const QString error = write_resource_bundle(work("program"), sources, work("Tunnelyard_Manager"));
        // qFatal ends the whole run, because none of the tests that need a build can mean anything
        // without one.
        if (!error.isEmpty()) qFatal("cannot bundle: %s", qPrintable(error));
        return work("Tunnelyard_Manager");
    }

    // Points executable_path at the given file, so the app looks for bundled resources in that
    // file.
    Settings packaged_settings(const QString& executable) const {
        Settings settings = fast_settings();
        settings.executable_path = executable;
        return settings;
    }

private Q_SLOTS:
    void init() { scratch_ = std::make_unique<ScratchHome>(); }
    void cleanup() { scratch_.reset(); }

    void a_bundle_reads_back_whole_whether_signed_or_not_data() {
        QTest::addColumn<bool>("signed_build");
        QTest::newRow("unsigned") << false;
        QTest::newRow("signed after bundling") << true;
    }
    void a_bundle_reads_back_whole_whether_signed_or_not() {
        QFETCH(bool, signed_build);
        QString build = make_packaged_build();
        const KeyPair keys = generate_key_pair();
        if (signed_build) {
            // Signing writes a new file, and the signature is confirmed as accepted before the
            // bundle is read from that file.
            QCOMPARE(sign_build(build, work("signed"), keys, 7, BuildPlatform::Linux, 1700000000), QString());
            build = work("signed");
            QVERIFY(verify_build(build, keys.public_key, BuildPlatform::Linux, 1).accepted);
        }

        // nullopt means no usable bundle. Otherwise the entries come back in the order they were
        // bundled.
        const std::optional<QList<BundledFile>> files = read_resource_bundle(build);
        QVERIFY(files);
        QStringList names;
        for (const BundledFile& file : *files) {
            names << file.name;
            const QString target = work(QStringLiteral("out/") + file.name);
            QDir().mkpath(work("out"));
            // An empty string means success. The copy must match the source in both content and
            // permissions.
            QCOMPARE(extract_bundled_file(build, file, target), QString());
            QCOMPARE(read_file(target), read_file(work(QStringLiteral("sources/") + file.name)));
            QCOMPARE(QFileInfo(target).permissions(),
                     QFileInfo(work(QStringLiteral("sources/") + file.name)).permissions());
        }
        QCOMPARE(names, QStringList({"kubevpn_linux", "config_test02", "config_test03"}));
        QVERIFY(QFileInfo(work("out/kubevpn_linux")).isExecutable());
    }

    void damaged_or_absent_bundles_are_not_read_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = encode_bundle(kGoodEntries);
        QTest::newRow("a plain program") << kProgram;
        QTest::newRow("an empty file") << QByteArray();
        // One byte short of the footer, and one stray byte after it: the footer must end the file
        // exactly.
        QTest::newRow("footer cut short") << good.left(good.size() - 1);
        QTest::newRow("bytes after the footer") << good + "x";
        QTest::newRow("unknown format version") << encode_bundle(kGoodEntries, 0, 2);
        QTest::newRow("data longer than the file") << encode_bundle(kGoodEntries, 1 << 30);
        // The recorded data length must equal the sum of the entry sizes exactly, one byte over or
        // under.
        QTest::newRow("data longer than the files in it") << encode_bundle(kGoodEntries, 1);
        QTest::newRow("data shorter than the files in it") << encode_bundle(kGoodEntries, -1);
        QTest::newRow("index longer than the file") << encode_bundle(kGoodEntries, 0, 1, 1 << 20);
        // Three bytes short cuts off the end of the last entry's size field.
        QTest::newRow("index cut inside an entry") << encode_bundle(kGoodEntries, 0, 1, -3);
        // Names must be single plain file names: no separators of either kind, no drive prefix, no
        // "..", not empty, valid UTF-8 and unique.
        QTest::newRow("name climbing out") << encode_bundle({{"../kubevpn_linux", "tool"}});
        QTest::newRow("name with a folder") << encode_bundle({{"bin/kubevpn_linux", "tool"}});
        QTest::newRow("Windows path") << encode_bundle({{"..\\kubevpn.exe", "tool"}});
        QTest::newRow("drive name") << encode_bundle({{"C:kubevpn.exe", "tool"}});
        QTest::newRow("dot dot") << encode_bundle({{"..", "tool"}});
        QTest::newRow("empty name") << encode_bundle({{"", "tool"}});
        QTest::newRow("name that is not UTF-8") << encode_bundle({{"config\xff", "tool"}});
        QTest::newRow("the same name twice")
            << encode_bundle({{"config_test02", "a"}, {"config_test02", "b"}});
    }
    void damaged_or_absent_bundles_are_not_read() {
        QFETCH(QByteArray, bytes);
        write_file(work("build"), bytes);
        QVERIFY(!read_resource_bundle(work("build")));
    }

    void the_hand_made_encoding_is_the_writers() {
        write_file(work("build"), encode_bundle(kGoodEntries));
        const std::optional<QList<BundledFile>> files = read_resource_bundle(work("build"));
        QVERIFY(files);
        QCOMPARE(files->size(), 3);
        QCOMPARE(files->at(1).name, QStringLiteral("config_test02"));
        // Entry 1 starts right after the 4 bytes of "tool", and its content "02" is 2 bytes long.
        QCOMPARE(files->at(1).offset, kProgram.size() + 4);
        QCOMPARE(files->at(1).size, 2);
    }

    // The writer rejects an already-bundled program, a signed program and a missing source. In
    // each case it returns an error and leaves no output file.
    void the_writer_refuses_bundled_or_signed_programs_and_missing_sources() {
        const QString bundled = make_packaged_build();
        QVERIFY(!write_resource_bundle(bundled, {work("sources/config_test02")}, work("twice")).isEmpty());
        QVERIFY(!QFileInfo::exists(work("twice")));

        QCOMPARE(sign_build(work("program"), work("signed"), generate_key_pair(), 1, BuildPlatform::Linux, 0),
                 QString());
        QVERIFY(
            !write_resource_bundle(work("signed"), {work("sources/config_test02")}, work("late")).isEmpty());
        QVERIFY(!QFileInfo::exists(work("late")));

        QVERIFY(
            !write_resource_bundle(work("program"), {work("sources/nothing")}, work("partial")).isEmpty());
        QVERIFY(!QFileInfo::exists(work("partial")));
    }

    void extracting_into_a_missing_folder_fails_without_a_file() {
        const QString build = make_packaged_build();
        const std::optional<QList<BundledFile>> files = read_resource_bundle(build);
        QVERIFY(files);
        // The error is returned and no partial file is left behind.
        QVERIFY(!extract_bundled_file(build, files->first(), work("no/such/folder/kubevpn_linux")).isEmpty());
        QVERIFY(!QFileInfo::exists(work("no/such/folder/kubevpn_linux")));
    }

    void a_first_start_installs_the_files_the_build_carries() {
        App app = start_app_and_wait(packaged_settings(make_packaged_build()));
        const QString folder = app.gui->resource_folder;

        QVERIFY(folder != QDir::currentPath());
        // The unpacked folder sits directly inside the system temporary folder, not in the working
        // directory.
        QCOMPARE(QFileInfo(folder).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        // Owner, group and others: the owner alone may enter.
        QCOMPARE(QFileInfo(folder).permissions() & 0x7077,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The tool is taken from the unpacked folder, while copies of every file land in the
        // program folder.
        QCOMPARE(app.gui->source_kubevpn, QDir(folder).filePath("kubevpn_linux"));
        QCOMPARE(read_file(installed("kubevpn_linux")), read_file(QStringLiteral(TUNNELYARD_STANDIN_PATH)));
        QVERIFY(QFileInfo(installed("kubevpn_linux")).isExecutable());
        QCOMPARE(read_file(installed("config_test02")), QByteArray("packaged 02\n"));
        QCOMPARE(read_file(installed("config_test03")), QByteArray("packaged 03\n"));
        const QStringList lines = app.log_lines();
        for (const QString& line :
             {QStringLiteral("kubevpn.exe 复制完成"), QStringLiteral("test02 配置文件复制完成"),
              QStringLiteral("test03 配置文件复制完成")})
            QVERIFY2(lines.contains(line), qPrintable(lines.join(u'\n')));
        // No line may report a failure to unpack.
        QVERIFY(!lines.join(u'\n').contains(QStringLiteral("无法解压")));

        // Removing the unpacked resources deletes the whole private folder.
        app.gui->remove_unpacked_resources();
        QVERIFY(!QFileInfo::exists(folder));
    }

    // The tool and config_test02 are already present, so only config_test03 is unpacked, and the
    // existing files keep their bytes.
    void only_what_the_program_folder_lacks_is_unpacked() {
        scratch_->place_standin();
        write_file(installed("config_test02"), "kept 02\n");
        const QByteArray tool_before = read_file(installed("kubevpn_linux"));

        App app = start_app_and_wait(packaged_settings(make_packaged_build()));
        // Hidden files are listed too, so nothing else can hide in the unpacked folder.
        QCOMPARE(QDir(app.gui->resource_folder).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"config_test03"}));
        QCOMPARE(read_file(installed("kubevpn_linux")), tool_before);
        QCOMPARE(read_file(installed("config_test02")), QByteArray("kept 02\n"));
        QCOMPARE(read_file(installed("config_test03")), QByteArray("packaged 03\n"));
        app.gui->remove_unpacked_resources();
    }

    // The program has no bundle, so resources come from the working directory, where config_test02
    // was written.
    void a_build_without_resources_uses_the_working_directory() {
        write_file(work("program"), kProgram);
        write_file(QDir(scratch_->resources()).filePath("config_test02"), "from the working directory\n");
        App app = start_app_and_wait(packaged_settings(work("program")));
        QCOMPARE(app.gui->resource_folder, QDir::currentPath());
        QCOMPARE(read_file(installed("config_test02")), QByteArray("from the working directory\n"));
        app.gui->remove_unpacked_resources();
        // Removal leaves the working directory's own files in place.
        QVERIFY(QFileInfo::exists(QDir(scratch_->resources()).filePath("config_test02")));
    }
};

// QTEST_MAIN supplies main and runs each private slot as a test function.
QTEST_MAIN(PackagedResourcesTest)
#include "test_packaged_resources.moc"
