#pragma once

#include "support/test_pki.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>

namespace tunnelyard::testing {

// An HTTPS/1.1 server on 127.0.0.1 with files set by the test and paths that misbehave on purpose.
// It runs on its own thread with its own event loop, so the test's thread may block meanwhile.
// Every answer closes its connection, except /stall and /stall-headers. Query strings are ignored.
//
// Built-in paths, after the set_file paths; any other path answers 404:
//   /status/<code>              that status (200 to 599) with a short text body
//   /empty                      200 with an empty body
//   /truncated                  200 announcing 100000 bytes; sends 1000, then closes
//   /stall                      200 announcing 100 bytes; sends 10, then nothing more
//   /stall-headers              reads the request and never answers
//   /redirect/<n>/<rest...>     302 to /redirect/<n-1>/<rest...>; /redirect/0/<rest...> to /<rest...>
//   /loop                       302 to /loop
//   /to-http/<rest...>          302 to http://127.0.0.1:<port>/<rest...>
class FaultServer {
public:
    enum class Certificate { Good, OtherHost, Untrusted };

    explicit FaultServer(const TestPki& pki, Certificate certificate = Certificate::Good);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    quint16 port() const { return port_; }
    QString base_url() const;

    // GET path answers 200 with body.
    void set_file(const QString& path, const QByteArray& body);
    void remove_file(const QString& path);
    // Sends the bodies of set_file paths in pieces of `chunk` bytes, the first at once and then one
    // every `interval`; a zero interval sends them whole, as at the start.
    void set_throttle(int chunk, std::chrono::milliseconds interval);

    // GET requests received for exactly this path. Qt's own redirect following sometimes repeats
    // the GET of a path that redirects, so count those as "at least".
    int request_count(const QString& path) const;
    // User-Agent header of the last request; empty when it had none.
    QByteArray last_user_agent() const;
    // Header names of the last request in the order sent, lower-case.
    QList<QByteArray> last_request_header_names() const;

private:
    struct State;
    class Thread;

    std::unique_ptr<State> state_;
    std::unique_ptr<Thread> thread_;
    quint16 port_ = 0;
};

}  // namespace tunnelyard::testing
