#pragma once

#include <QString>
#include <QUrl>

#include <chrono>

namespace tunnelyard {

struct DownloadOptions {
    // PEM file of root certificates trusted besides the system's; empty for the system's alone.
    QString ca_bundle;
    // Longest wait for the connection or for the next data of the response.
    std::chrono::milliseconds silence_limit = std::chrono::seconds(30);
};

struct DownloadOutcome {
    enum class Kind {
        Completed,      // the whole body is in the local file
        RequestFailed,  // nothing usable came from the server; the local file is untouched
        LocalFailed,    // the body could not be written
    };
    Kind kind = Kind::RequestFailed;
    QString error;
};

// GETs `url` over verified HTTPS into `local_path`. The body streams into a temporary file beside
// it, which is flushed to the disk and renamed onto `local_path` only once the whole body has
// arrived with a success status; memory use stays flat whatever the size. One fresh client per call,
// redirects followed but never from https to http, one attempt. Runs on the calling thread.
DownloadOutcome download_file(const QUrl& url, const QString& local_path, const DownloadOptions& options);

}  // namespace tunnelyard
