// Repeats every failure class of the file-server client against misbehaving servers on 127.0.0.1,
// through the application's own download (download_cloud_config on a running application), and
// checks each attempt: the download reports a request failure, ends within the silence limit plus
// a margin, and leaves the local file byte for byte as it was, with no temporary file beside it.
// Two classes that must succeed (an empty body, a healthy file) show that the checks see a
// download that works. Exits non-zero when any attempt fails a check.
//   bench_server_faults [ATTEMPTS_PER_CLASS]   (default 20)
#include "support/fault_server.h"
#include "support/test_pki.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tunnelyard;
using namespace tunnelyard::testing;

namespace {

// Passed to the application as its network silence limit. The slow server pauses one second longer
// than this, and limit plus margin (2 + 1 = 3.0 s) is each attempt's time ceiling.
constexpr auto kSilenceLimit = 2s;
constexpr double kMarginSeconds = 1.0;

// A TCP listener on 127.0.0.1 that does one wrong thing with every connection: never accepts it
// (the TLS handshake meets silence), closes it at once, or answers in plain HTTP.
class RawServer {
public:
    enum class Mode { NeverAccept, CloseAtOnce, PlainHttp };

    // sin_port stays 0 from value-initialisation, so bind lets the kernel pick a free port, which
    // getsockname reads back.
    explicit RawServer(Mode mode) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(socket_, 256);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // NeverAccept starts no thread, so connections sit in the listen backlog and the client's
        // TLS handshake gets no answer.
        if (mode != Mode::NeverAccept) thread_ = std::thread([this, mode] { serve(mode); });
    }
    // shutdown makes a blocked accept return a negative value, ending serve so the join can
    // finish; the socket is closed only after that.
    ~RawServer() {
        ::shutdown(socket_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(socket_);
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    quint16 port() const { return port_; }

private:
    void serve(Mode mode) const {
        for (;;) {
            const int connection = ::accept(socket_, nullptr, nullptr);
            if (connection < 0) return;
            // PlainHttp reads one chunk of whatever the client sent, then replies with a fixed
            // plain-HTTP response; CloseAtOnce skips straight to close.
            if (mode == Mode::PlainHttp) {
                char request[4096];
                [[maybe_unused]] const auto received = ::recv(connection, request, sizeof request, 0);
                // Sending sizeof minus 1 drops the terminating NUL. MSG_NOSIGNAL avoids SIGPIPE if
                // the client has already gone.
                static constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
                [[maybe_unused]] const auto sent =
                    ::send(connection, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
            }
            ::close(connection);
        }
    }

    int socket_;
    quint16 port_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens: bound, then released.
quint16 refused_port() {
    // The kernel picks a free port on bind; closing the socket releases it, so nothing listens
    // there afterwards.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

QString local_url(quint16 port, const QString& path) {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(path);
}

// With served_body empty the download must fail and leave the original file. With a value it must
// succeed and the target must hold exactly those bytes.
struct FaultClass {
    QString name;
    QString url;
    // Not a failure: the file is replaced by exactly this body.
    std::optional<QByteArray> served_body;
};

FaultClass fails(const QString& name, const QString& url) {
    return {name, url, std::nullopt};
}

// Used per class and again for the grand total. first_log_line is filled from the first attempt of
// a class only and stays unused in the total.
struct Tally {
    QString first_log_line;
    int attempts = 0;
    int survived = 0;
    int files_changed = 0;
    double max_seconds = 0;
};

}  // namespace

int main(int argc, char* argv[]) {
    // Falls back to the offscreen platform only when none is set, so the run needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // atoi yields 0 for non-numeric text, and the max clamps it: "abc", "0" and "-5" all become 1
    // attempt.
    const int attempts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    QTemporaryDir folder;
    const QString pki_folder = QDir(folder.path()).filePath(QStringLiteral("pki"));
    QDir().mkpath(pki_folder);
    const TestPki pki = make_test_pki(pki_folder);
    // good serves the normal paths, status codes and redirects. other_host and untrusted present
    // certificates the client must reject.
    FaultServer good(pki);
    FaultServer other_host(pki, FaultServer::Certificate::OtherHost);
    FaultServer untrusted(pki, FaultServer::Certificate::Untrusted);
    // Bodies that pause longer than the silence limit between their pieces.
    FaultServer slow(pki);
    slow.set_file(QStringLiteral("/logfile/config_test02"), QByteArray(3000, 'k'));
    slow.set_throttle(1000, kSilenceLimit + 1s);
    const QByteArray healthy_body = "apiVersion: v1\nkind: Config\nclusters: []\n";
    good.set_file(QStringLiteral("/logfile/config_test02"), healthy_body);
    const RawServer silent(RawServer::Mode::NeverAccept);
    const RawServer closing(RawServer::Mode::CloseAtOnce);
    const RawServer plain(RawServer::Mode::PlainHttp);

    // Every class except the last two must fail. The "not an https URL" class reuses good's port
    // with an http scheme.
    const std::vector<FaultClass> classes = {
        fails(QStringLiteral("connection refused"),
              local_url(refused_port(), QStringLiteral("/logfile/config_test02"))),
        fails(QStringLiteral("host name not resolved"),
              QStringLiteral("https://files.tunnelyard.invalid/logfile/config_test02")),
        fails(QStringLiteral("not an https URL"),
              QStringLiteral("http://127.0.0.1:%1/logfile/config_test02").arg(good.port())),
        fails(QStringLiteral("closed before TLS handshake"), local_url(closing.port(), QStringLiteral("/x"))),
        fails(QStringLiteral("silent TLS handshake"), local_url(silent.port(), QStringLiteral("/x"))),
        fails(QStringLiteral("plain HTTP on the port"), local_url(plain.port(), QStringLiteral("/x"))),
        fails(QStringLiteral("TLS: untrusted certificate"),
              untrusted.base_url() + QStringLiteral("/logfile/config_test02")),
        fails(QStringLiteral("TLS: certificate for other host"),
              other_host.base_url() + QStringLiteral("/logfile/config_test02")),
        fails(QStringLiteral("HTTP 400"), good.base_url() + QStringLiteral("/status/400")),
        fails(QStringLiteral("HTTP 403"), good.base_url() + QStringLiteral("/status/403")),
        fails(QStringLiteral("HTTP 404"), good.base_url() + QStringLiteral("/status/404")),
        fails(QStringLiteral("HTTP 500"), good.base_url() + QStringLiteral("/status/500")),
        fails(QStringLiteral("HTTP 503"), good.base_url() + QStringLiteral("/status/503")),
        fails(QStringLiteral("HTTP 404 after 3 redirects"),
              good.base_url() + QStringLiteral("/redirect/3/status/404")),
        fails(QStringLiteral("truncated body"), good.base_url() + QStringLiteral("/truncated")),
        fails(QStringLiteral("stalled body"), good.base_url() + QStringLiteral("/stall")),
        fails(QStringLiteral("stalled headers"), good.base_url() + QStringLiteral("/stall-headers")),
        fails(QStringLiteral("body paused past the limit"),
              slow.base_url() + QStringLiteral("/logfile/config_test02")),
        fails(QStringLiteral("redirect loop"), good.base_url() + QStringLiteral("/loop")),
        fails(QStringLiteral("redirect https to http"),
              good.base_url() + QStringLiteral("/to-http/logfile/config_test02")),
        {QStringLiteral("empty body (succeeds)"), good.base_url() + QStringLiteral("/empty"), QByteArray()},
        {QStringLiteral("healthy file (control)"), good.base_url() + QStringLiteral("/logfile/config_test02"),
         healthy_body},
    };

    const ScratchHome scratch;
    Settings settings = fast_settings();
    // The application trusts the test CA and waits at most kSilenceLimit for network data. It is
    // started once and reused for every attempt.
    settings.ca_bundle = pki.ca_cert;
    settings.network_silence_limit = kSilenceLimit;
    App app = start_app_and_wait(settings);

    const QString target_folder = QDir(folder.path()).filePath(QStringLiteral("target"));
    const QString target = QDir(target_folder).filePath(QStringLiteral("config_test02"));
    QByteArray original = "apiVersion: v1\nkind: Config\n# the kubeconfig in place before the download\n";
    // The original gets 4096 patterned bytes (i * 37 % 256) after a text header, so it differs
    // from every served body and any byte-level change shows.
    for (int i = 0; i < 4096; ++i) original.append(char(i * 37 % 256));
    const double limit_seconds = std::chrono::duration<double>(kSilenceLimit).count() + kMarginSeconds;
    // The log prefix the application writes when this download fails; failing classes need it on
    // the last log line.
    const QString failure_line = QStringLiteral("下载 config_test02 配置文件失败: ");

    std::printf(
        "Silence limit %.0f s; an attempt survives when the download reports the expected result\n"
        "within %.1f s, logs a request failure, and leaves only the target file as expected.\n\n",
        std::chrono::duration<double>(kSilenceLimit).count(), limit_seconds);
    std::printf("%-34s %8s %8s %8s %13s  %s\n", "class", "attempts", "survived", "max s", "files changed",
                "last log line of the first attempt");
    Tally total;
    for (const FaultClass& fault : classes) {
        Tally tally;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            // The target is rewritten before every attempt, so a successful attempt's body never
            // carries into the next one.
            write_file(target, original);
            bool downloaded = false;
            double seconds = 0;
            std::thread([&] {
                QElapsedTimer timer;
                timer.start();
                downloaded =
                    app.gui->download_cloud_config(QStringLiteral("config_test02"), fault.url, target);
                seconds = timer.nsecsElapsed() / 1e9;
            }).join();
            // Handles anything posted to the main thread while it was blocked in the join, before
            // the file and log are checked.
            QCoreApplication::processEvents();

            const QByteArray expected_content = fault.served_body.value_or(original);
            // The folder must hold only the target itself, hidden and system entries included, so
            // any leftover temporary file fails the check.
            const bool file_as_expected =
                read_file(target) == expected_content &&
                QDir(target_folder).entryList(QDir::Files | QDir::Hidden | QDir::System) ==
                    QStringList{QStringLiteral("config_test02")};
            // Success classes do not need a failure line.
            const bool logged = fault.served_body || app.log_lines().constLast().startsWith(failure_line);
            if (tally.attempts == 0) tally.first_log_line = app.log_lines().constLast();
            ++tally.attempts;
            tally.max_seconds = std::max(tally.max_seconds, seconds);
            if (!file_as_expected) ++tally.files_changed;
            // downloaded must be true exactly for classes with a served body. An attempt survives
            // only if the file, log and time checks also pass.
            if (downloaded == fault.served_body.has_value() && file_as_expected && logged &&
                seconds <= limit_seconds)
                ++tally.survived;
        }
        std::printf("%-34s %8d %8d %8.2f %13d  %s\n", qPrintable(fault.name), tally.attempts, tally.survived,
                    tally.max_seconds, tally.files_changed, qPrintable(tally.first_log_line));
        // Each class's row is flushed at once, so progress shows while later classes still run.
        std::fflush(stdout);
        total.attempts += tally.attempts;
        total.survived += tally.survived;
        total.files_changed += tally.files_changed;
        total.max_seconds = std::max(total.max_seconds, tally.max_seconds);
    }
    std::printf("%-34s %8d %8d %8.2f %13d\n", "total", total.attempts, total.survived, total.max_seconds,
                total.files_changed);
    // Exits 0 only if every attempt of every class survived.
    return total.survived == total.attempts ? 0 : 1;
}
