#pragma once

#include <QString>

#include <chrono>

namespace tunnelyard {

using namespace std::chrono_literals;

// How long each kubevpn command may run, and the pause between the attempts of connect-all.
struct ToolTimeouts {
    std::chrono::milliseconds status = 10s;
    std::chrono::milliseconds disconnect = 15s;
    std::chrono::milliseconds disconnect_all = 20s;
    std::chrono::milliseconds connect = 30s;
    std::chrono::milliseconds connect_all_pause = 2s;
};

// Everything the application takes from its build: the file server, its trust anchors and the
// update signing key. Tests construct the application with their own value.
struct Settings {
    QString file_server_url;
    QString ca_bundle;
    QString update_public_key;
    ToolTimeouts tool_timeouts;
    // The executable that an update replaces; empty for the running one, as the system reports it.
    QString executable_path;
    // Longest wait for the file server to connect or to send the next data.
    std::chrono::milliseconds network_silence_limit = 30s;

    static Settings built_in();
};

}  // namespace tunnelyard
