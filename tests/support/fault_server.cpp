/*
 * Serves HTTPS for tests from a dedicated thread. The Thread runs a QSslServer on a random
 * localhost port inside its own event loop. For each connection it reads a single request head,
 * parse_request splits that head into fields, and answer chooses a reply from the test's files or
 * from the built-in fault paths. The test thread, through FaultServer's setters and getters, and
 * the server thread share State only under its mutex. The constructor blocks until the thread is
 * listening or has failed, and the destructor stops the loop and joins the thread.
 */
#include "support/fault_server.h"

#include <QFile>
#include <QHash>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace tunnelyard::testing {

namespace {

// A request head larger than this is abuse, not a test.
constexpr qsizetype kMaxRequestHead = 64 * 1024;

// valid stays false when the head cannot be parsed, and answer replies 400. header_names keeps the
// order sent, in lower case.
struct Request {
    bool valid = false;
    QByteArray method;
    QByteArray path;  // without the query
    QByteArray user_agent;
    QList<QByteArray> header_names;
};

// Parses a request head: the request line and the header lines, without the blank line.
Request parse_request(const QByteArray& head) {
    Request request;
    const QList<QByteArray> lines = head.split('\n');
    // The line must have exactly three parts. Trimming removes the \r left over from splitting on
    // \n. Example: "GET /a?x=1 HTTP/1.1" yields method GET and path /a.
    const QList<QByteArray> request_line = lines.first().trimmed().split(' ');
    if (request_line.size() != 3 || !request_line[1].startsWith('/') ||
        !request_line[2].startsWith("HTTP/1."))
        return request;
    request.method = request_line[0];
    const qsizetype query = request_line[1].indexOf('?');
    request.path = query < 0 ? request_line[1] : request_line[1].left(query);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // A header line with no colon, or one that starts with a colon, ends parsing with valid
        // still false.
        if (colon <= 0) return request;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        request.header_names << name;
        if (name == "user-agent") request.user_agent = lines[i].mid(colon + 1).trimmed();
    }
    request.valid = true;
    return request;
}

// Used only for the status line; codes not listed get the generic "Status".
QByteArray reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Each head states the body length and Connection: close, so the client knows where the body ends
// without chunked encoding.
QByteArray response_head(int status, qint64 content_length, const QByteArray& location = {}) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason_phrase(status) + "\r\n" +
                      "Content-Length: " + QByteArray::number(content_length) + "\r\n" +
                      "Connection: close\r\n";
    if (!location.isEmpty()) head += "Location: " + location + "\r\n";
    return head + "\r\n";
}

// Sends a whole response and closes the connection once it has gone out.
void reply(QSslSocket* socket, int status, const QByteArray& body, const QByteArray& location = {}) {
    socket->write(response_head(status, body.size(), location) + body);
    // Qt's disconnectFromHost waits until pending data has been written before it closes.
    socket->disconnectFromHost();
}

void redirect(QSslSocket* socket, const QByteArray& location) {
    reply(socket, 302, "moved\n", location);
}

// Sends `body` in pieces of `chunk` bytes, the first at once and then one every `interval`.
void send_throttled(QSslSocket* socket, const QByteArray& body, int chunk,
                    std::chrono::milliseconds interval) {
    // The head announces the full length, and the pieces then follow it.
    socket->write(response_head(200, body.size()));
    // The timer is parented to the socket, so it is destroyed along with the socket.
    auto* timer = new QTimer(socket);
    // The counter is shared so that every call of the lambda sees the same progress. Example: a
    // 10-byte body in chunks of 4 sends 4, 4 and 2 bytes; sent reaches 12, and the timer stops.
    auto sent = std::make_shared<qsizetype>(0);
    const auto send_piece = [socket, timer, body, chunk, sent] {
        // The client may have gone while the socket waits for its deferred deletion.
        if (socket->state() != QAbstractSocket::ConnectedState) return;
        socket->write(body.mid(*sent, chunk));
        *sent += chunk;
        if (*sent < body.size()) return;
        timer->stop();
        socket->disconnectFromHost();
    };
    // With the socket as the context object, the connection ends when the socket is destroyed.
    QObject::connect(timer, &QTimer::timeout, socket, send_piece);
    timer->start(interval);
    // The first piece goes out at once. A body no longer than one chunk therefore finishes in this
    // call.
    send_piece();
}

}  // namespace

// files maps a UTF-8 path to its body. Throttling applies only when both throttle values are
// positive. request_counts counts GET requests only.
struct FaultServer::State {
    mutable std::mutex mutex;
    QHash<QByteArray, QByteArray> files;
    int throttle_chunk = 0;
    std::chrono::milliseconds throttle_interval{0};
    QHash<QByteArray, int> request_counts;
    QByteArray last_user_agent;
    QList<QByteArray> last_header_names;
};

// Owns the QSslServer and every connection: they are made, used and destroyed on this thread.
class FaultServer::Thread : public QThread {
public:
    Thread(State& state, const QSslConfiguration& ssl) : state_(state), ssl_(ssl) {
        setObjectName(QStringLiteral("FaultServer"));
    }

    // Gives the listening port once run() listens, or the reason it cannot.
    std::future<quint16> listening() { return listening_.get_future(); }

protected:
    void run() override {
        QSslServer server;
        server.setSslConfiguration(ssl_);
        // Port 0 lets the system choose a port. The server and its sockets live in run(), so they
        // are destroyed when exec() returns.
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            listening_.set_exception(std::make_exception_ptr(
                std::runtime_error("FaultServer cannot listen: " + server.errorString().toStdString())));
            return;
        }
        port_ = server.serverPort();
        // QSslServer reports a connection only after its handshake; the loop drains every queued
        // connection.
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this, &server] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                serve(static_cast<QSslSocket*>(socket), &server);
        });
        // Fulfilling the promise releases the constructor, which is waiting on the test thread.
        listening_.set_value(port_);
        exec();
    }

private:
    void serve(QSslSocket* socket, QSslServer* server) {
        // Owned by the server, so that stopping it closes every connection still open.
        socket->setParent(server);
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, &QObject::deleteLater);
        // A connection may already have closed while it waited in the queue.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            socket->deleteLater();
            return;
        }
        // The optional holds the head read so far. Once it is reset, the request has been answered
        // and any further data is ignored.
        auto received = std::make_shared<std::optional<QByteArray>>(QByteArray());
        const auto read = [this, socket, received] {
            // One request per connection: whatever follows the first is ignored.
            if (!received->has_value()) return;
            QByteArray& head = **received;
            head += socket->readAll();
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end < 0) {
                // A head longer than 64 KiB with no end aborts the connection without any answer.
                if (head.size() > kMaxRequestHead) socket->abort();
                return;
            }
            const QByteArray request = head.left(end);
            received->reset();
            answer(socket, request);
        };
        QObject::connect(socket, &QIODevice::readyRead, socket, read);
        // The request may have arrived with the end of the handshake, before this connection.
        read();
    }

    void answer(QSslSocket* socket, const QByteArray& head) {
        const Request request = parse_request(head);
        if (!request.valid) return reply(socket, 400, "bad request\n");
        const bool get = request.method == "GET";
        std::optional<QByteArray> file;
        int chunk = 0;
        std::chrono::milliseconds interval{0};
        {
            const std::lock_guard lock(state_.mutex);
            state_.last_user_agent = request.user_agent;
            state_.last_header_names = request.header_names;
            // The user agent and header names are recorded for any valid request; only GET
            // requests are counted.
            if (get) ++state_.request_counts[request.path];
            if (const auto it = state_.files.constFind(request.path); it != state_.files.cend()) file = *it;
            chunk = state_.throttle_chunk;
            interval = state_.throttle_interval;
        }
        if (!get) return reply(socket, 405, "only GET\n");

        const QByteArray& path = request.path;
        // Paths set with set_file take priority over the built-in paths of the same name.
        if (file) {
            if (chunk > 0 && interval.count() > 0) return send_throttled(socket, *file, chunk, interval);
            return reply(socket, 200, *file);
        }
        if (path == "/empty") return reply(socket, 200, {});
        if (path == "/truncated") {
            // The head promises 100000 bytes, but only 1000 arrive before the close, so the client
            // sees the body end early.
            socket->write(response_head(200, 100000) + QByteArray(1000, 'x'));
            socket->disconnectFromHost();
            return;
        }
        if (path == "/stall") {
            // Without a disconnect, the connection stays open until the client gives up or the
            // server stops.
            socket->write(response_head(200, 100) + QByteArray(10, 'x'));
            return;
        }
        if (path == "/stall-headers") return;
        if (path == "/loop") return redirect(socket, "/loop");
        if (path.startsWith("/to-http/"))
            return redirect(socket, "http://127.0.0.1:" + QByteArray::number(port_) + path.mid(8));
        if (path.startsWith("/status/")) {
            bool ok = false;
            // Example: /status/404 answers 404. A non-number or a code outside 200 to 599 falls
            // through to the final 404.
            const int status = path.mid(8).toInt(&ok);
            // 204 and 304 never carry a body.
            if (ok && status >= 200 && status <= 599)
                return reply(socket, status,
                             status == 204 || status == 304 ? QByteArray()
                                                            : "status " + QByteArray::number(status) + "\n");
        }
        // Example: /redirect/2/x goes to /redirect/1/x, then /redirect/0/x, then /x. With no slash
        // after the number, slash is -1 and the answer is 404.
        if (path.startsWith("/redirect/")) {
            const QByteArray rest = path.mid(10);
            const qsizetype slash = rest.indexOf('/');
            bool ok = false;
            const int remaining = rest.left(slash).toInt(&ok);
            if (slash > 0 && ok && remaining >= 0)
                return redirect(socket, remaining == 0 ? rest.mid(slash)
                                                       : "/redirect/" + QByteArray::number(remaining - 1) +
                                                             rest.mid(slash));
        }
        reply(socket, 404, "not found\n");
    }

    State& state_;
    const QSslConfiguration ssl_;
    std::promise<quint16> listening_;
    quint16 port_ = 0;
};

FaultServer::FaultServer(const TestPki& pki, Certificate certificate) : state_(std::make_unique<State>()) {
    const QString cert_path = certificate == Certificate::Good        ? pki.server_cert
                              : certificate == Certificate::OtherHost ? pki.other_host_cert
                                                                      : pki.untrusted_cert;
    const QString key_path = certificate == Certificate::Good        ? pki.server_key
                             : certificate == Certificate::OtherHost ? pki.other_host_key
                                                                     : pki.untrusted_key;
    QFile key_file(key_path);
    // The private key is read as an EC key in PEM form. A file that cannot be opened gives a null
    // key, which throws below.
    const QSslKey key = key_file.open(QIODevice::ReadOnly) ? QSslKey(&key_file, QSsl::Ec) : QSslKey();
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(cert_path);
    if (key.isNull() || certificates.isEmpty())
        throw std::runtime_error("FaultServer cannot load " + cert_path.toStdString() + " and " +
                                 key_path.toStdString());

    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(certificates.first());
    ssl.setPrivateKey(key);
    // VerifyNone means the server asks clients for no certificate.
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Offering only http/1.1 through ALPN keeps clients from negotiating HTTP/2.
    ssl.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});

    thread_ = std::make_unique<Thread>(*state_, ssl);
    std::future<quint16> listening = thread_->listening();
    thread_->start();
    try {
        // If run() could not listen, get() rethrows. The thread has already returned, and wait()
        // joins it before the exception leaves, so a running QThread is never destroyed.
        port_ = listening.get();
    } catch (...) {
        thread_->wait();
        throw;
    }
}

FaultServer::~FaultServer() {
    // quit() ends exec(). run() then destroys the server on its own thread, together with the
    // sockets parented to it.
    thread_->quit();
    thread_->wait();
}

QString FaultServer::base_url() const {
    return QStringLiteral("https://127.0.0.1:") + QString::number(port_);
}

void FaultServer::set_file(const QString& path, const QByteArray& body) {
    const std::lock_guard lock(state_->mutex);
    // Keys must match request paths exactly, without a query string, since parse_request drops the
    // query.
    state_->files.insert(path.toUtf8(), body);
}

void FaultServer::remove_file(const QString& path) {
    const std::lock_guard lock(state_->mutex);
    state_->files.remove(path.toUtf8());
}

void FaultServer::set_throttle(int chunk, std::chrono::milliseconds interval) {
    const std::lock_guard lock(state_->mutex);
    // These values are read once per request, so a change affects only requests that arrive later.
    state_->throttle_chunk = chunk;
    state_->throttle_interval = interval;
}

int FaultServer::request_count(const QString& path) const {
    const std::lock_guard lock(state_->mutex);
    // value() returns 0 for a path that has never been requested.
    return state_->request_counts.value(path.toUtf8());
}

QByteArray FaultServer::last_user_agent() const {
    const std::lock_guard lock(state_->mutex);
    return state_->last_user_agent;
}

QList<QByteArray> FaultServer::last_request_header_names() const {
    const std::lock_guard lock(state_->mutex);
    return state_->last_header_names;
}

}  // namespace tunnelyard::testing
