#pragma once

#include "support/test_pki.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace tunnelyard::testing {

// Debian's nginx as a child process serving the files under `root_dir` over HTTPS with the
// PKI's server certificate on a free 127.0.0.1 port: root_dir/a/b is GET /a/b. Everything nginx
// writes (configuration, pid, logs, temporary folders) stays in `work_dir`.
class NginxServer {
public:
    NginxServer(const TestPki& pki, const QString& root_dir, const QString& work_dir);
    // Stops nginx and waits for it.
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Starts nginx and waits, up to about 10 seconds, until it answers HTTPS. On failure, says why in
    // `error` (nginx's log, when it has one).
    bool start(QString* error);
    quint16 port() const { return port_; }
    QString base_url() const;

private:
    enum class Outcome { Serving, Exited, TimedOut };

    bool write_config(quint16 port, QString* error) const;
    Outcome wait_until_serving(quint16 port, QString* failure);
    QString log() const;

    const TestPki pki_;
    const QString root_dir_;
    const QString work_dir_;
    // Tells this nginx's answers from those of whatever else may listen on the port.
    const QByteArray instance_;
    QProcess process_;
    quint16 port_ = 0;
};

}  // namespace tunnelyard::testing
