// Prints the start-up figures of the application against a minimal Qt Widgets program that shows
// an empty 400 x 300 window, both started the same way on the same display:
//   bench_startup [RUNS]
// - time from process start to the window first drawn (median, and the ratio to the baseline)
// - resident memory once start-up has ended (median, and the ratio)
// - the longest stall of the UI thread while the whole start-up runs (median and worst)
// The application's start-up runs against a local nginx over HTTPS: it downloads a build that it
// finds current, downloads both kubeconfig files anew with their dialogs, and asks the stand-in kubevpn
// for its status.
#include "support/nginx_server.h"
#include "support/test_pki.h"
#include "support/test_support.h"

#include "startup_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tunnelyard;
using namespace tunnelyard::bench;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Run {
    double start_ms = 0;
    double resident_mib = 0;
    double longest_stall_ms = 0;
};

// Starts a child, waits for it to end, and reads its report.
Run run_child(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const long long started = steady_now_ns();
    child.start(program, arguments);
    if (!child.waitForFinished(120000) || child.exitCode() != 0) {
        std::fprintf(stderr, "%s did not finish cleanly\n", qPrintable(program));
        std::exit(1);
    }
    QMap<QByteArray, double> values;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2) values.insert(parts[0], parts[1].toDouble());
    }
    Run run;
    run.start_ms = (values.value("drawn_ns") - double(started)) / 1e6;
    run.resident_mib = values.value("resident_kib") / 1024.0;
    run.longest_stall_ms = values.value("longest_stall_ms");
    return run;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 11;
    const QString folder = QCoreApplication::applicationDirPath();
    const QString app = QDir(folder).filePath(QStringLiteral("bench_app_start"));
    const QString minimal = QDir(folder).filePath(QStringLiteral("bench_minimal_window"));

    QTemporaryDir work;
    const QDir dir(work.path());
    const testing::TestPki pki = testing::make_test_pki(work.path());
    const QString served = dir.filePath(QStringLiteral("served/logfile"));
    QDir().mkpath(served);
    testing::write_file(served + QStringLiteral("/config_test02"), "apiVersion: v1\n# test02, newer\n");
    testing::write_file(served + QStringLiteral("/config_test03"), "apiVersion: v1\n# test03, newer\n");
    // The build the server holds is the running one: downloaded in full, then found current.
    testing::copy_executable(app, served + QStringLiteral("/Tunnelyard_Manager"));
    QDir().mkpath(dir.filePath(QStringLiteral("nginx")));
    testing::NginxServer nginx(pki, dir.filePath(QStringLiteral("served")),
                               dir.filePath(QStringLiteral("nginx")));
    QString error;
    if (!nginx.start(&error)) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(error));
        return 1;
    }

    const QString home = dir.filePath(QStringLiteral("home"));
    const QString program_folder = home + QStringLiteral("/Tunnelyard");
    QDir().mkpath(program_folder);
    testing::copy_executable(QStringLiteral(TUNNELYARD_STANDIN_PATH),
                             program_folder + QStringLiteral("/kubevpn_linux"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    const QStringList app_arguments = {nginx.base_url(), pki.ca_cert};
    const auto reset_kubeconfigs = [&program_folder] {
        for (const char* env : {"test02", "test03"})
            testing::write_file(program_folder + QStringLiteral("/config_") + QLatin1String(env), "older\n");
    };

    std::vector<double> app_start, minimal_start, app_memory, minimal_memory, stalls;
    for (int i = 0; i < runs; ++i) {
        reset_kubeconfigs();
        const Run ours = run_child(app, app_arguments, environment);
        const Run baseline = run_child(minimal, {}, environment);
        app_start.push_back(ours.start_ms);
        app_memory.push_back(ours.resident_mib);
        minimal_start.push_back(baseline.start_ms);
        minimal_memory.push_back(baseline.resident_mib);
    }
    for (int i = 0; i < runs; ++i) {
        reset_kubeconfigs();
        stalls.push_back(run_child(app, app_arguments + QStringList{QStringLiteral("stall")}, environment)
                             .longest_stall_ms);
    }

    const QString platform = environment.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("default"));
    std::printf("Start-up, %d runs each, platform %s:\n", runs, qPrintable(platform));
    std::printf(
        "  window first drawn: application %.1f ms, minimal window %.1f ms (medians), ratio %.2f [goal <= "
        "1.15]\n",
        median(app_start), median(minimal_start), median(app_start) / median(minimal_start));
    std::printf(
        "  resident memory after start-up: application %.1f MiB, minimal window %.1f MiB (medians), ratio "
        "%.2f [goal <= 1.30]\n",
        median(app_memory), median(minimal_memory), median(app_memory) / median(minimal_memory));
    std::printf("  longest UI-thread stall during start-up: median %.1f ms, worst %.1f ms [goal < 16]\n",
                median(stalls), *std::max_element(stalls.begin(), stalls.end()));
    return 0;
}
