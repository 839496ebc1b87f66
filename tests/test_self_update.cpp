// The update check against a fault-injecting TLS server, with signed and unsigned builds, the
// update script and the hand-over to it.
#include "selfupdate/build_signature.h"
#include "support/fault_server.h"
#include "support/test_pki.h"
#include "support/test_support.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace tunnelyard;
using namespace tunnelyard::testing;

namespace {

// The update check's lines: from its first line up to the first kubeconfig download.
QStringList check_lines(const App& app) {
    const QStringList lines = app.log_lines();
    const qsizetype first = lines.indexOf(QStringLiteral("正在检查应用程序更新..."));
    const qsizetype end = lines.indexOf(QStringLiteral("正在从云端下载 config_test02 配置文件..."));
    return first < 0 ? QStringList() : lines.mid(first, end - first);
}

// Server path of the downloadable build; init removes it, so nothing is served there unless a test
// sets it.
const QString kBuildPath = QStringLiteral("/logfile/Tunnelyard_Manager");
// Dialog summaries are filtered by this title to keep only the update's own dialogs.
const QString kUpdateTitle = QStringLiteral("应用程序更新");

}  // namespace

// The CA, the trusted key pair and the fault server are made once per run and shared; each test
// gets a fresh scratch home and a fresh executable folder whose name contains a space, so paths in
// the update script must be quoted.
class SelfUpdateTest : public QObject {
    Q_OBJECT

    QTemporaryDir pki_dir_;
    TestPki pki_;
    // Its public half goes into the settings; builds signed with it count as ours, while builds
    // signed with a freshly generated pair do not.
    KeyPair keys_;
    std::unique_ptr<FaultServer> server_;
    std::unique_ptr<ScratchHome> scratch_;
    // Holds both the running executable's folder and the scratch files that build() writes, so
    // each test starts without leftovers.
    std::unique_ptr<QTemporaryDir> exe_root_;
    QString exe_folder_;
    // Path the application treats as its own executable; a test may repoint it, but only before
    // calling settings().
    QString executable_;

    QString in_exe_folder(const QString& name) const { return QDir(exe_folder_).filePath(name); }

    // Reads executable_ at call time, so a change to it made after this call is not seen by the
    // application.
    Settings settings() const {
        Settings settings = fast_settings();
        settings.file_server_url = server_->base_url();
        settings.ca_bundle = pki_.ca_cert;
        settings.update_public_key = QString::fromLatin1(keys_.public_key.toHex());
        settings.executable_path = executable_;
        return settings;
    }

    // A build of the "application": a copy of /bin/true, signed or not.
    QByteArray build(std::optional<std::uint64_t> number, const KeyPair& keys) const {
        // The copy target is removed first, since QFile::copy does not overwrite an existing file.
        const QString plain = QDir(exe_root_->path()).filePath("plain");
        QFile::remove(plain);
        QFile::copy(QStringLiteral("/bin/true"), plain);
        // Without a number the raw copy is returned unsigned; callers append bytes when it must
        // differ from the running build.
        if (!number) return read_file(plain);
        const QString signed_path = QDir(exe_root_->path()).filePath("signed");
        // Signed for Linux with a fixed timestamp; a signing error only produces a warning and the
        // test goes on.
        const QString error = sign_build(plain, signed_path, keys, *number, BuildPlatform::Linux, 1765000000);
        if (!error.isEmpty()) qWarning("%s", qPrintable(error));
        return read_file(signed_path);
    }

    // Adds execute permission for owner and user while keeping whatever bits the written file
    // already had.
    void install_running_build(const QByteArray& content) const {
        write_file(executable_, content);
        QFile::setPermissions(executable_,
                              QFile::permissions(executable_) | QFile::ExeOwner | QFile::ExeUser);
    }

private Q_SLOTS:
    void initTestCase() {
        pki_ = make_test_pki(pki_dir_.path());
        keys_ = generate_key_pair();
        server_ = std::make_unique<FaultServer>(pki_);
    }
    // The served build is removed so a file set by an earlier test cannot be downloaded in this
    // one.
    void init() {
        scratch_ = std::make_unique<ScratchHome>();
        scratch_->place_standin();
        exe_root_ = std::make_unique<QTemporaryDir>();
        exe_folder_ = QDir(exe_root_->path()).filePath("my apps");
        QDir().mkpath(exe_folder_);
        executable_ = in_exe_folder("Tunnelyard_Manager");
        server_->remove_file(kBuildPath);
    }
    // Only the scratch home is dropped here; exe_root_ is replaced by the next init.
    void cleanup() { scratch_.reset(); }

    void outcomes_without_a_hand_over_data() {
        QTest::addColumn<QString>(
            "served");  // what the server holds: none, same, unsigned, foreign, older, equal
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("dialogs");
        // Dialogs are recorded as "title: text"; the checking dialog appears in every row, the
        // updating one only once a differing build was found.
        const QString checking = kUpdateTitle + ": 正在检查 应用程序 更新...";
        const QString updating = kUpdateTitle + ": 正在更新 应用程序，请稍候...";
        // Shared by every changed-but-refused row: the build downloads, differs from the running
        // one, the update starts, then the check ends as failed.
        const QStringList rejected{"正在检查应用程序更新...", "正在从云端下载 应用程序 配置文件...",
                                   "应用程序 配置文件下载成功", "发现应用程序更新，正在更新...",
                                   "检查应用程序更新失败"};
        // With nothing served the download fails; "*" stands for whatever error text follows.
        QTest::newRow("download failed")
            << "none"
            << QStringList{"正在检查应用程序更新...", "正在从云端下载 应用程序 配置文件...",
                           "下载 应用程序 配置文件失败: *", "检查应用程序更新失败"}
            << QStringList{checking};
        // Serving the running bytes themselves ends the check as up to date, with no updating
        // dialog.
        QTest::newRow("unchanged") << "same"
                                   << QStringList{"正在检查应用程序更新...",
                                                  "正在从云端下载 应用程序 配置文件...",
                                                  "应用程序 配置文件下载成功", "应用程序已是最新版本"}
                                   << QStringList{checking};
        // Extra bytes appended to the plain copy make it differ from the running build while
        // carrying no signature.
        QTest::newRow("changed, unsigned") << "unsigned" << rejected << QStringList{checking, updating};
        QTest::newRow("changed, signed by another key")
            << "foreign" << rejected << QStringList{checking, updating};
        // Number 4 against the running build's 5.
        QTest::newRow("changed, older build") << "older" << rejected << QStringList{checking, updating};
        QTest::newRow("changed, same build number") << "equal" << rejected << QStringList{checking, updating};
    }
    void outcomes_without_a_hand_over() {
        QFETCH(QString, served);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, dialogs);
        // The running build is number 5 signed with the trusted key, the reference every served
        // variant is judged against.
        const QByteArray running = build(5, keys_);
        install_running_build(running);
        if (served == "same") server_->set_file(kBuildPath, running);
        if (served == "unsigned") server_->set_file(kBuildPath, build(std::nullopt, keys_) + "changed");
        // Build 9 is newer but signed by a fresh pair whose public key the application was not
        // given.
        if (served == "foreign") server_->set_file(kBuildPath, build(9, generate_key_pair()));
        if (served == "older") server_->set_file(kBuildPath, build(4, keys_));
        // Appending bytes before signing gives a file that differs from the running build yet has
        // the same number 5; build() cannot do this because it signs an unmodified copy.
        if (served == "equal") {
            QByteArray same_number = build(std::nullopt, keys_) + "other bytes";
            write_file(QDir(exe_root_->path()).filePath("plain2"), same_number);
            sign_build(QDir(exe_root_->path()).filePath("plain2"),
                       QDir(exe_root_->path()).filePath("signed2"), keys_, 5, BuildPlatform::Linux,
                       1765000000);
            server_->set_file(kBuildPath, read_file(QDir(exe_root_->path()).filePath("signed2")));
        }
        DialogRecorder recorder;
        App app = start_app_and_wait(settings());

        compare_log_lines(check_lines(app), lines);
        // Keeps the summaries containing the update title, compared in order.
        QCOMPARE(recorder.summary().filter(kUpdateTitle), dialogs);
        // No build is left for a script, no script is written, the running build is untouched.
        QVERIFY(!QFile::exists(in_exe_folder("Tunnelyard_Manager_new")));
        QVERIFY(!QFile::exists(in_exe_folder("Tunnelyard_Manager_new.part")));
        QVERIFY(!QFile::exists(in_exe_folder("update.sh")));
        QCOMPARE(read_file(executable_), running);
        // The sync goes on with the kubeconfig files in every case.
        QVERIFY(app.log_lines().contains("云端配置文件同步完成"));
    }

    // The running build here is unsigned while the served one is number 6 signed with the trusted
    // key, and that download is accepted.
    void a_signed_newer_build_replaces_the_executable() {
        install_running_build(build(std::nullopt, keys_));
        const QByteArray newer = build(6, keys_);
        server_->set_file(kBuildPath, newer);
        DialogRecorder recorder;
        // Started without waiting and then shown, so the completed dialog and the timed close can
        // happen; the wait below allows 20 s for background workers.
        App app = start_app(settings());
        app.show_window();
        QTRY_VERIFY_WITH_TIMEOUT(app.gui->running_workers() == 0, 20000);

        compare_log_lines(check_lines(app),
                          {"正在检查应用程序更新...", "正在从云端下载 应用程序 配置文件...",
                           "应用程序 配置文件下载成功", "发现应用程序更新，正在更新...", "更新脚本创建成功"});
        QCOMPARE(recorder.summary().filter(kUpdateTitle),
                 (QStringList{kUpdateTitle + ": 正在检查 应用程序 更新...",
                              kUpdateTitle + ": 正在更新 应用程序，请稍候...",
                              kUpdateTitle + ": 应用程序 更新完成！\n应用程序将在3秒后重启"}));
        // The verified build waits byte for byte beside the executable, with the script.
        QCOMPARE(read_file(in_exe_folder("Tunnelyard_Manager_new")), newer);
        const QString script = in_exe_folder("update.sh");
        // The mask keeps Qt's owner, user, group and other bit groups; expected is rwx for the
        // owner and for the current user, who owns the file, and r-x for group and others.
        QCOMPARE(QFileInfo(script).permissions() & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                     QFile::ReadOther | QFile::ExeOther | QFile::ReadUser | QFile::WriteUser |
                     QFile::ExeUser);
        // Both paths are double-quoted in the copy command, which the space in the folder name
        // requires.
        const QByteArray copy_line = "cp \"" + in_exe_folder("Tunnelyard_Manager_new").toUtf8() + "\" \"" +
                                     executable_.toUtf8() + "\"\n";
        QVERIFY(read_file(script).contains(copy_line));

        // 3 seconds after the "completed" dialog the window closes and the script takes over.
        QTRY_VERIFY_WITH_TIMEOUT(!app.root->isVisible(), 10000);
        QTRY_VERIFY(app.log_lines().contains("启动更新脚本，应用程序即将退出"));
        // The script runs on its own after the window closes, hence the long timeouts: the
        // executable takes the new bytes, then the staged build and the script itself disappear.
        QTRY_COMPARE_WITH_TIMEOUT(read_file(executable_), newer, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(in_exe_folder("Tunnelyard_Manager_new")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(script), 10000);
        QVERIFY(QFileInfo(executable_).isExecutable());
    }

    // When the executable itself bears the staging name, the check fails at once, before any
    // download, and the file keeps its bytes.
    void an_executable_named_like_the_download_is_left_alone() {
        executable_ = in_exe_folder("Tunnelyard_Manager_new");
        install_running_build("running build");
        server_->set_file(kBuildPath, build(9, keys_));
        // Request counts accumulate on the shared server, so the count before starting is the
        // baseline.
        const int requests = server_->request_count(kBuildPath);
        App app = start_app_and_wait(settings());
        QCOMPARE(check_lines(app), (QStringList{"正在检查应用程序更新...", "检查应用程序更新失败"}));
        QCOMPARE(server_->request_count(kBuildPath), requests);
        QCOMPARE(read_file(executable_), QByteArray("running build"));
    }

    // A directory at the executable path cannot be read as a file: the download succeeds, the
    // check then logs an error, the staged build is removed and no dialog is left open.
    void an_unreadable_executable_is_an_error_that_cleans_up() {
        QDir().mkpath(executable_);
        server_->set_file(kBuildPath, build(9, keys_));
        App app = start_app_and_wait(settings());
        compare_log_lines(check_lines(app), {"正在检查应用程序更新...", "正在从云端下载 应用程序 配置文件...",
                                             "应用程序 配置文件下载成功", "检查应用程序更新时发生错误: *"});
        QVERIFY(!QFile::exists(in_exe_folder("Tunnelyard_Manager_new")));
        QVERIFY(app.root->findChildren<QDialog*>().isEmpty());
    }

    void a_script_that_cannot_be_written_leaves_the_application_running() {
        install_running_build(build(std::nullopt, keys_));
        server_->set_file(kBuildPath, build(6, keys_));
        // A directory named update.sh keeps the script from being written.
        QDir().mkpath(in_exe_folder("update.sh"));
        App app = start_app(settings());
        app.root->show();
        QTRY_VERIFY_WITH_TIMEOUT(app.gui->running_workers() == 0, 20000);
        const QStringList lines = check_lines(app);
        // The failure line is the last of the check's lines, with the error text after the prefix.
        QVERIFY(lines.last().startsWith(QStringLiteral("创建更新脚本失败: ")));
        // The hand-over still comes, finds no script and leaves the application running.
        QTRY_VERIFY_WITH_TIMEOUT(app.log_lines().contains("更新脚本不存在"), 10000);
        QVERIFY(app.root->isVisible());
        // The staged build stays beside the executable here, unlike the error case above.
        QVERIFY(QFile::exists(in_exe_folder("Tunnelyard_Manager_new")));
    }

    // The hand-over is called directly with no script ever written; one processEvents runs before
    // the last log line is checked.
    void a_script_removed_before_the_hand_over_is_reported() {
        install_running_build("running");
        App app = start_app(settings());
        app.root->show();
        app.wait_until_idle();
        app.gui->execute_update_and_exit();
        QCoreApplication::processEvents();
        QCOMPARE(app.log_lines().last(), QStringLiteral("更新脚本不存在"));
        QVERIFY(app.root->isVisible());
    }
};

QTEST_MAIN(SelfUpdateTest)
#include "test_self_update.moc"
