// Kills the application with SIGKILL at random moments of start-ups that copy the tool, update the
// application from a signed newer build and sync both kubeconfig files from a local nginx, then
// checks that every file it writes under a final name is absent or whole, old or new, and that the
// next start without a kill recovers. Prints the figures; not a test.
//   bench_kill_campaign [KILLS=200] [SEED]
#include "kill_phase.h"
#include "selfupdate/build_signature.h"
#include "selfupdate/update_script.h"
#include "stray_processes.h"
#include "support/nginx_server.h"
#include "support/test_pki.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace tunnelyard;
using namespace tunnelyard::bench;
using namespace tunnelyard::testing;

namespace {

constexpr int kRecoveryTimeoutMs = 90000;
constexpr int kScriptTimeoutMs = 20000;

// A recognisable content of `size` bytes.
QByteArray pattern(const QByteArray& label, int size) {
    QByteArray content;
    content.reserve(size);
    while (content.size() < size) content += label + ' ' + QByteArray::number(content.size()) + '\n';
    content.truncate(size);
    return content;
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    for (int waited = 0;; waited += 20) {
        if (condition()) return true;
        if (waited >= timeout_ms) return false;
        QThread::msleep(20);
    }
}

// What the program folder holds when a run starts.
enum class StartState { Empty, OldConfigsNoTool, OldConfigsAndTool, ToolOnly };

const char* describe(StartState state) {
    switch (state) {
        case StartState::Empty:
            return "empty program folder";
        case StartState::OldConfigsNoTool:
            return "old kubeconfigs, no tool";
        case StartState::OldConfigsAndTool:
            return "old kubeconfigs and the tool";
        case StartState::ToolOnly:
            return "the tool only";
    }
    return "";
}

class Campaign {
public:
    Campaign(const QString& work, quint32 seed) : work_(work), random_(seed) {}

    bool set_up();
    // Starts from a clean state, lets one start-up run to its hand-over and the restarted build
    // to its update check; measures the moments that the kills aim at.
    bool calibrate();
    void run_round(int round);
    int report(int kills) const;

private:
    void reset(StartState state) const;
    std::unique_ptr<QProcess> start_child() const;
    QString child_log(qint64 pid) const { return QString::fromUtf8(read_file(log_path(pid))); }
    QString log_path(qint64 pid) const { return QDir(logs_).filePath(QString::number(pid) + ".log"); }
    // Lets a started update script finish and kills what it restarted; the count of processes killed.
    int settle();
    // Each final-name file that is neither absent nor a whole known version.
    QStringList damaged_files() const;
    bool recovered() const;
    // Starts without a kill and waits until the program folder is up to date. With `full_update`,
    // lets the hand-over run and checks that the restarted build is the newer one.
    bool recover(bool full_update, QString* failure);
    QString program_file(const QString& name) const { return QDir(program_folder_).filePath(name); }

    const QString work_;
    QRandomGenerator random_;
    TestPki pki_;
    KeyPair keys_;
    std::unique_ptr<NginxServer> nginx_;
    QString home_, program_folder_, resources_, exe_folder_, executable_, logs_;
    QByteArray old_config_, tool_, old_build_, new_build_, expected_script_;
    QMap<QString, QByteArray> new_configs_;
    // How long the latest uninterrupted start-up tasks took.
    QList<int> recent_start_ups_ms_;
    int handover_ms_ = 0;

    int kills_ = 0;
    int survived_ = 0;
    int recoveries_ = 0;
    int full_updates_ = 0, full_updates_ok_ = 0;
    int strays_killed_ = 0;
    QMap<QString, int> phases_;
    QMap<QString, int> start_states_;
    QStringList problems_;
};

bool Campaign::set_up() {
    const QDir work(work_);
    for (const char* folder :
         {"pki", "served/logfile", "nginx", "home", "resources", "executable folder", "logs"})
        work.mkpath(QString::fromLatin1(folder));
    pki_ = make_test_pki(work.filePath("pki"));
    keys_ = generate_key_pair();
    home_ = work.filePath("home");
    program_folder_ = QDir(home_).filePath("Tunnelyard");
    resources_ = work.filePath("resources");
    // A blank in the folder's name, as installed applications often have.
    exe_folder_ = work.filePath("executable folder");
    executable_ = QDir(exe_folder_).filePath("Tunnelyard_Manager");
    logs_ = work.filePath("logs");

    // The running build is an unsigned copy of the child; the server holds it signed as build 3.
    old_build_ = read_file(QStringLiteral(TUNNELYARD_KILL_CHILD_PATH));
    const QString unsigned_copy = work.filePath("Tunnelyard_Manager.unsigned");
    copy_executable(QStringLiteral(TUNNELYARD_KILL_CHILD_PATH), unsigned_copy);
    const QString served_build = work.filePath("served/logfile/Tunnelyard_Manager");
    const QString error = sign_build(unsigned_copy, served_build, keys_, 3, BuildPlatform::Linux, 1765000000);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "cannot sign the newer build: %s\n", qPrintable(error));
        return false;
    }
    new_build_ = read_file(served_build);

    // Kubeconfig files large enough that their downloads take a while; the resources hold the old ones.
    old_config_ = pattern("old kubeconfig", 3 * 1024 * 1024);
    for (const QString& name : {QStringLiteral("config_test02"), QStringLiteral("config_test03")}) {
        new_configs_.insert(name, pattern("new " + name.toLatin1(), 4 * 1024 * 1024 + name.size()));
        write_file(work.filePath("served/logfile/" + name), new_configs_.value(name));
        write_file(QDir(resources_).filePath(name), old_config_);
    }
    // The stand-in padded to 48 MiB, so that copying the tool takes a while too; it still runs.
    tool_ = read_file(QStringLiteral(TUNNELYARD_STANDIN_PATH));
    tool_ += pattern("padding", 48 * 1024 * 1024 - int(tool_.size()));
    const QString resource_tool = QDir(resources_).filePath("kubevpn_linux");
    write_file(resource_tool, tool_);
    QFile::setPermissions(resource_tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const std::optional<QByteArray> script = encode_update_script(
        false, update_script_lines(false, QDir(exe_folder_).filePath("Tunnelyard_Manager_new"), executable_));
    expected_script_ = script.value_or(QByteArray());

    nginx_ = std::make_unique<NginxServer>(pki_, work.filePath("served"), work.filePath("nginx"));
    QString nginx_error;
    if (!nginx_->start(&nginx_error)) {
        std::fprintf(stderr, "nginx does not start: %s\n", qPrintable(nginx_error));
        return false;
    }
    return true;
}

void Campaign::reset(StartState state) const {
    QDir(program_folder_).removeRecursively();
    QDir(exe_folder_).removeRecursively();
    QDir().mkpath(exe_folder_);
    write_file(executable_, old_build_);
    if (state == StartState::Empty) return;
    QDir().mkpath(program_folder_);
    if (state == StartState::OldConfigsNoTool || state == StartState::OldConfigsAndTool) {
        write_file(program_file("config_test02"), old_config_);
        write_file(program_file("config_test03"), old_config_);
    }
    if (state == StartState::OldConfigsAndTool || state == StartState::ToolOnly)
        copy_executable(QDir(resources_).filePath("kubevpn_linux"), program_file("kubevpn_linux"));
}

std::unique_ptr<QProcess> Campaign::start_child() const {
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home_);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TUNNELYARD_CHILD_SERVER", nginx_->base_url());
    environment.insert("TUNNELYARD_CHILD_CA", pki_.ca_cert);
    environment.insert("TUNNELYARD_CHILD_KEY", QString::fromLatin1(keys_.public_key.toHex()));
    environment.insert("TUNNELYARD_CHILD_EXECUTABLE", executable_);
    environment.insert("TUNNELYARD_CHILD_LOG_DIR", logs_);
    child->setProcessEnvironment(environment);
    child->setWorkingDirectory(resources_);
    child->setStandardOutputFile(QProcess::nullDevice());
    child->setStandardErrorFile(QProcess::nullDevice());
    child->start(QStringLiteral(TUNNELYARD_KILL_CHILD_PATH), {});
    if (!child->waitForStarted()) {
        std::fprintf(stderr, "the child does not start: %s\n", qPrintable(child->errorString()));
        std::exit(1);
    }
    return child;
}

int Campaign::settle() {
    // An update script copies the newer build over the executable: let it finish first.
    if (!wait_for_script_end(QDir(exe_folder_).filePath("update.sh"), kScriptTimeoutMs))
        std::fprintf(stderr, "the update script did not end\n");
    return kill_stray_processes({exe_folder_, program_folder_});
}

QStringList Campaign::damaged_files() const {
    const QByteArray absent("<missing>");
    const QMap<QString, QList<QByteArray>> allowed{
        {program_file("config_test02"), {absent, old_config_, new_configs_.value("config_test02")}},
        {program_file("config_test03"), {absent, old_config_, new_configs_.value("config_test03")}},
        {program_file("kubevpn_linux"), {absent, tool_}},
        {QDir(exe_folder_).filePath("update.sh"), {absent, expected_script_}},
        {executable_, {absent, old_build_, new_build_}},
    };
    QStringList damaged;
    for (auto it = allowed.begin(); it != allowed.end(); ++it) {
        const QByteArray content = read_file(it.key());
        if (!it.value().contains(content))
            damaged
                << QStringLiteral("%1 (%2 bytes)").arg(QFileInfo(it.key()).fileName()).arg(content.size());
    }
    return damaged;
}

bool Campaign::recovered() const {
    return read_file(program_file("config_test02")) == new_configs_.value("config_test02") &&
           read_file(program_file("config_test03")) == new_configs_.value("config_test03") &&
           read_file(program_file("kubevpn_linux")) == tool_;
}

bool Campaign::recover(bool full_update, QString* failure) {
    const bool update_due = read_file(executable_) != new_build_;
    for (const QFileInfo& log : QDir(logs_).entryInfoList({"*.log"}, QDir::Files))
        QFile::remove(log.filePath());
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QProcess> child = start_child();
    const qint64 pid = child->processId();
    // The start-up task's last lines are those of start-up recovery, about test03.
    const bool done = wait_until([&] { return recovered() && child_log(pid).contains("test03 环境活动"); },
                                 kRecoveryTimeoutMs);
    if (done) recent_start_ups_ms_.append(int(clock.elapsed()));
    if (recent_start_ups_ms_.size() > 4) recent_start_ups_ms_.removeFirst();
    bool ok = done;
    if (!done) *failure = QStringLiteral("no recovery within %1 s").arg(kRecoveryTimeoutMs / 1000);
    if (done && full_update && update_due) {
        ++full_updates_;
        const bool handed_over = child->waitForFinished(kRecoveryTimeoutMs);
        wait_for_script_end(QDir(exe_folder_).filePath("update.sh"), kScriptTimeoutMs);
        // The restarted build downloads Tunnelyard_Manager_new again for its own check, so only the
        // executable and the script's removal of itself tell that the script ran.
        const bool replaced = read_file(executable_) == new_build_ &&
                              !QFileInfo::exists(QDir(exe_folder_).filePath("update.sh"));
        // The restarted build finds itself up to date.
        const auto restarted_up_to_date = [&] {
            for (const QFileInfo& log : QDir(logs_).entryInfoList({"*.log"}, QDir::Files))
                if (log.baseName().toLongLong() != pid &&
                    QString::fromUtf8(read_file(log.filePath())).contains("应用程序已是最新版本"))
                    return true;
            return false;
        };
        if (handed_over && replaced && wait_until(restarted_up_to_date, kRecoveryTimeoutMs))
            ++full_updates_ok_;
        else
            problems_ << QStringLiteral("full update failed (hand-over %1, executable replaced %2)")
                             .arg(handed_over ? "yes" : "no", replaced ? "yes" : "no");
    }
    if (child->state() != QProcess::NotRunning) {
        child->kill();
        child->waitForFinished();
    }
    strays_killed_ += settle();
    const QStringList damaged = damaged_files();
    if (!damaged.isEmpty()) {
        ok = false;
        *failure = QStringLiteral("after the recovery run: ") + damaged.join(", ");
    }
    return ok;
}

bool Campaign::calibrate() {
    reset(StartState::Empty);
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QProcess> child = start_child();
    const qint64 pid = child->processId();
    QByteArray captured_script;
    int synced_ms = -1;
    while (child->state() != QProcess::NotRunning && clock.elapsed() < kRecoveryTimeoutMs) {
        const QString log = child_log(pid);
        if (captured_script.isEmpty() && log.contains("更新脚本创建成功"))
            captured_script = read_file(QDir(exe_folder_).filePath("update.sh"));
        if (synced_ms < 0 && log.contains("test03 环境活动")) synced_ms = int(clock.elapsed());
        child->waitForFinished(5);
    }
    handover_ms_ = int(clock.elapsed());
    const bool replaced = wait_for_script_end(QDir(exe_folder_).filePath("update.sh"), kScriptTimeoutMs) &&
                          read_file(executable_) == new_build_;
    strays_killed_ += settle();
    std::printf(
        "calibration: start-up task done after %d ms, hand-over after %d ms, executable replaced: %s\n",
        synced_ms, handover_ms_, replaced ? "yes" : "no");
    if (captured_script != expected_script_) {
        std::fprintf(stderr, "the update script written differs from the expected one:\n%s\n",
                     captured_script.constData());
        return false;
    }
    if (synced_ms < 0 || !replaced || !recovered()) {
        std::fprintf(stderr, "an uninterrupted start-up did not update and sync; its log:\n%s\n",
                     qPrintable(child_log(pid)));
        return false;
    }
    recent_start_ups_ms_ = {synced_ms};
    return true;
}

void Campaign::run_round(int round) {
    const auto state = StartState(round % 4);
    ++start_states_[QString::fromLatin1(describe(state))];
    reset(state);
    // Most kills aim at the start-up task, as long as the longest of the latest ones took (the
    // machine's load varies); one in ten at the hand-over and the update script.
    const int kill_window_ms =
        *std::max_element(recent_start_ups_ms_.begin(), recent_start_ups_ms_.end()) * 6 / 5;
    const int late_window = std::max(1, handover_ms_ - kill_window_ms + 2500);
    const int delay = round % 10 == 9 ? kill_window_ms + int(random_.bounded(late_window))
                                      : int(random_.bounded(kill_window_ms));
    std::unique_ptr<QProcess> child = start_child();
    const qint64 pid = child->processId();
    const bool ended_itself = child->waitForFinished(delay);
    if (!ended_itself) {
        child->kill();
        child->waitForFinished();
    }
    ++kills_;
    const QString phase = ended_itself ? QStringLiteral("hand-over (ended by itself; its new build killed)")
                                       : kill_phase(child_log(pid), program_folder_, exe_folder_);
    ++phases_[phase];

    strays_killed_ += settle();
    const QStringList damaged = damaged_files();
    if (damaged.isEmpty())
        ++survived_;
    else
        problems_ << QStringLiteral("round %1 (%2, %3 ms, %4): %5")
                         .arg(round)
                         .arg(describe(state))
                         .arg(delay)
                         .arg(phase, damaged.join(", "));

    QString failure;
    if (recover(round % 10 == 4, &failure))
        ++recoveries_;
    else
        problems_ << QStringLiteral("round %1 (%2): recovery: %3").arg(round).arg(phase, failure);
    for (const QFileInfo& log : QDir(logs_).entryInfoList({"*.log"}, QDir::Files))
        QFile::remove(log.filePath());
}

int Campaign::report(int kills) const {
    std::printf("kills tried: %d\n", kills_);
    std::printf("kills survived (all files absent or whole): %d\n", survived_);
    std::printf("recoveries OK: %d of %d\n", recoveries_, kills_);
    std::printf("full updates through the script checked: %d OK of %d\n", full_updates_ok_, full_updates_);
    std::printf("starting states:\n");
    for (auto it = start_states_.begin(); it != start_states_.end(); ++it)
        std::printf("  %4d  %s\n", it.value(), qPrintable(it.key()));
    std::printf("where the kills landed:\n");
    for (auto it = phases_.begin(); it != phases_.end(); ++it)
        std::printf("  %4d  %s\n", it.value(), qPrintable(it.key()));
    std::printf("stray processes killed after hand-overs: %d\n", strays_killed_);
    for (const QString& problem : problems_) std::printf("PROBLEM %s\n", qPrintable(problem));
    return kills_ == kills && survived_ == kills_ && recoveries_ == kills_ && problems_.isEmpty() ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const int kills = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    const quint32 seed = argc > 2 ? QByteArray(argv[2]).toUInt() : 20260812;
    QTemporaryDir work;
    Campaign campaign(work.path(), seed);
    if (!campaign.set_up() || !campaign.calibrate()) return 1;
    std::printf("kills: %d, seed %u\n", kills, seed);
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < kills; ++round) {
        campaign.run_round(round);
        if ((round + 1) % 20 != 0) continue;
        std::printf("... %d kills, %lld s\n", round + 1, clock.elapsed() / 1000);
        std::fflush(stdout);
    }
    const int status = campaign.report(kills);
    const int left = kill_stray_processes(
        {QDir(work.path()).filePath("executable folder"), QDir(work.path()).filePath("home/Tunnelyard")});
    std::printf("processes left behind at the end: %d\n", left);
    return left == 0 ? status : 1;
}
