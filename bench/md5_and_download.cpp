// Prints the MD5 throughput of the application's file digest against md5sum on the same 1 GiB
// file, and the peak memory of downloading a 512 MiB file from a local nginx over HTTPS.
#include "provisioning/file_digest.h"
#include "provisioning/file_server_client.h"
#include "support/nginx_server.h"
#include "support/test_pki.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

using namespace tunnelyard;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Writes whole 1 MiB blocks until size is reached, so a size that is not a whole number of MiB is
// rounded up. The block starts zeroed, and only every 64th byte is rewritten per block: byte i of
// block n becomes char(n + i), so blocks differ from each other.
void write_pattern_file(const QString& path, qint64 size) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(kMiB, '\0');
    for (qint64 written = 0; written < size; written += block.size()) {
        for (int i = 0; i < block.size(); i += 64) block[i] = char(written / kMiB + i);
        file.write(block);
    }
}

// Takes its own copy to sort and returns the upper middle element; with the three runs used here
// that is index 1.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A memory figure of this process from /proc/self/status, in KiB: "VmHWM" (peak resident) or
// "VmRSS" (resident now).
long memory_kib(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    // A line reads like "VmHWM:   123456 kB": the text after the colon is trimmed and its first
    // space-separated token parsed, giving 123456. A missing field gives -1.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(field + ':')))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLong();
    return -1;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    const int runs = 3;

    const QString big = QDir(folder.path()).filePath(QStringLiteral("one-gib"));
    write_pattern_file(big, 1024 * kMiB);
    std::vector<double> ours, theirs;
    QString digest;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        digest = md5_file_digest(big).value_or(QString());
        // Throughput is 1024 MiB divided by elapsed seconds; for example 2 s gives 512 MiB/s.
        ours.push_back(1024.0 / (timer.nsecsElapsed() / 1e9));
        timer.restart();
        QProcess md5sum;
        md5sum.start(QStringLiteral("md5sum"), {big});
        md5sum.waitForFinished(-1);
        // This timing includes starting the md5sum process, not only hashing.
        theirs.push_back(1024.0 / (timer.nsecsElapsed() / 1e9));
        // md5sum prints the hex digest followed by the file name, so a byte-prefix match requires
        // our digest in the same text form.
        if (!md5sum.readAllStandardOutput().startsWith(digest.toLatin1())) {
            std::fprintf(stderr, "digest differs from md5sum\n");
            return 1;
        }
    }
    std::printf("MD5 of 1 GiB, median of %d runs: get_file_hash %.0f MiB/s, md5sum %.0f MiB/s, ratio %.2f\n",
                runs, median(ours), median(theirs), median(ours) / median(theirs));
    QFile::remove(big);

    const QString served = QDir(folder.path()).filePath(QStringLiteral("served"));
    // The layout served/logfile/Tunnelyard_Manager matches the URL path requested below.
    QDir().mkpath(served + QStringLiteral("/logfile"));
    write_pattern_file(served + QStringLiteral("/logfile/Tunnelyard_Manager"), 512 * kMiB);
    const testing::TestPki pki = testing::make_test_pki(folder.path());
    const QString nginx_work = QDir(folder.path()).filePath(QStringLiteral("nginx"));
    QDir().mkpath(nginx_work);
    testing::NginxServer nginx(pki, served, nginx_work);
    QString error;
    if (!nginx.start(&error)) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(error));
        return 1;
    }
    // Baseline taken after nginx is up and the hashing file is gone, just before the download.
    const long idle = memory_kib("VmRSS");
    DownloadOutcome outcome;
    QElapsedTimer timer;
    timer.start();
    // The lambda captures outcome by reference; the join blocks the main thread until
    // download_file returns.
    std::thread([&] {
        outcome = download_file(QUrl(nginx.base_url() + QStringLiteral("/logfile/Tunnelyard_Manager")),
                                QDir(folder.path()).filePath(QStringLiteral("downloaded")), {pki.ca_cert});
    }).join();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (outcome.kind != DownloadOutcome::Kind::Completed) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(outcome.error));
        return 1;
    }
    std::printf(
        "Download of 512 MiB: %.1f s, resident memory before %ld KiB, peak %ld KiB, peak above idle %.1f "
        "MiB\n",
        seconds, idle, memory_kib("VmHWM"), (memory_kib("VmHWM") - idle) / 1024.0);
    return 0;
}
