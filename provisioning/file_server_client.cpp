/*
 * Downloads one HTTPS resource synchronously: a local QEventLoop runs until the reply finishes,
 * and each readyRead chunk is written through PartialDownload into a ".part" file beside the
 * target. A write failure aborts the reply and is reported as LocalFailed. Network errors and HTTP
 * statuses of 400 and above are RequestFailed, and bodies with such a status are not written. Only
 * after a clean finish is the rest of the data appended and the partial file committed by flush
 * and rename; on every other path PartialDownload's destructor removes it.
 */
#include "provisioning/file_server_client.h"

#include "provisioning/file_operations.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <optional>

namespace tunnelyard {

namespace {

// 256 KiB, that is 262144 bytes: once the reply holds this much unread data it stops reading from
// the network, so memory stays bounded.
constexpr qint64 kReadBufferSize = 256 * 1024;

// The body as it arrives, in a temporary file opened at the first byte.
class PartialDownload {
public:
    // Nothing is opened here; the file is created at the first append or at commit.
    explicit PartialDownload(const QString& target) : target_(target), file_(partial_file_name(target)) {}
    // Discarding unless committed covers every early return and exception in download_file.
    ~PartialDownload() { discard(); }

    void append(const QByteArray& bytes) {
        open();
        if (file_.write(bytes) != bytes.size())
            throw FileError(QStringLiteral("无法写入 %1: %2").arg(file_.fileName(), file_.errorString()),
                            std::make_error_code(std::errc::io_error));
    }

    // Puts the whole body in place under the target's name, flushed to the disk first.
    void commit() {
        // Opening here gives an empty body an empty file, so the commit still puts a file in
        // place.
        open();
        flush_to_disk(file_);
        file_.close();
        replace_file(file_.fileName(), target_);
        // Set only after the rename succeeds, so a failed rename still lets the destructor remove
        // the partial file.
        committed_ = true;
    }

    // Removes the temporary file, also one that an interrupted earlier run left behind.
    void discard() {
        if (committed_) return;
        file_.close();
        file_.remove();
    }

private:
    void open() {
        if (file_.isOpen()) return;
        // Truncate empties a partial file that an interrupted earlier run left behind.
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FileError(QStringLiteral("无法创建 %1: %2").arg(file_.fileName(), file_.errorString()),
                            std::make_error_code(std::errc::io_error));
    }

    QString target_;
    QFile file_;
    bool committed_ = false;
};

QString describe_failure(const QNetworkReply& reply, std::chrono::milliseconds silence_limit) {
    // The transfer timeout ends the reply with OperationCanceledError; the limit is shown in
    // seconds, so 30000 ms gives "30" and 1500 ms gives "1.5".
    if (reply.error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("%1 秒内没有收到服务器的数据").arg(silence_limit.count() / 1000.0);
    return reply.errorString();
}

}  // namespace

DownloadOutcome download_file(const QUrl& url, const QString& local_path, const DownloadOptions& options) {
    if (url.scheme() != u"https" || url.host().isEmpty())
        return {DownloadOutcome::Kind::RequestFailed,
                QStringLiteral("不是有效的 https 地址: ") + url.toString()};

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Tunnelyard-Manager/1.0"));
    // The silence limit in milliseconds becomes the per-request transfer timeout, narrowed to int.
    request.setTransferTimeout(static_cast<int>(options.silence_limit.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The bundle's certificates are added to the default ones; false means none could be read from
    // the file.
    if (!options.ca_bundle.isEmpty() && !tls.addCaCertificates(options.ca_bundle))
        return {DownloadOutcome::Kind::RequestFailed,
                QStringLiteral("无法读取证书文件 ") + options.ca_bundle};
    request.setSslConfiguration(tls);

    // A fresh client for each download: no connection, cookie or cache outlives it.
    QNetworkAccessManager manager;
    // The reply is a child of the manager, which is destroyed at the end of this function.
    QNetworkReply* reply = manager.get(request);
    reply->setReadBufferSize(kReadBufferSize);
    PartialDownload partial(local_path);
    std::optional<QString> local_error;

    // Before the headers arrive the status attribute is empty and toInt() gives 0, so early data
    // counts as not failed.
    const auto failed_status = [reply] {
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400;
    };
    const auto receive = [&] {
        // After a local error or a failing status, later chunks are left unread instead of
        // written.
        if (local_error || failed_status()) return;
        try {
            partial.append(reply->readAll());
        } catch (const FileError& error) {
            local_error = error.description();
            // abort() finishes the reply and so ends the loop; local_error is checked first
            // afterwards, so the abort is not reported as a network failure.
            reply->abort();
        }
    };
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, receive);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit finished again, and exec() would never
    // return.
    if (!reply->isFinished()) loop.exec();

    if (local_error) return {DownloadOutcome::Kind::LocalFailed, *local_error};
    if (reply->error() != QNetworkReply::NoError)
        return {DownloadOutcome::Kind::RequestFailed, describe_failure(*reply, options.silence_limit)};
    if (failed_status())
        return {DownloadOutcome::Kind::RequestFailed,
                QStringLiteral("服务器返回 HTTP %1")
                    .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())};
    try {
        // Picks up data still buffered after the last readyRead before committing.
        receive();
        if (local_error) return {DownloadOutcome::Kind::LocalFailed, *local_error};
        partial.commit();
    } catch (const FileError& error) {
        return {DownloadOutcome::Kind::LocalFailed, error.description()};
    }
    return {DownloadOutcome::Kind::Completed, {}};
}

}  // namespace tunnelyard
