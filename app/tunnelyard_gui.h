#pragma once

#include "app/ordered_map.h"
#include "app/settings.h"
#include "connection/tool_runner.h"
#include "provisioning/resource_bundle.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

class QDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace tunnelyard {

class UiDispatcher;

// One environment of the fixed environment table.
struct Environment {
    QString config_file;
    QString namespace_;
};

// The state the application holds for one environment; guarded by connections_lock.
struct Connection {
    bool is_connected = false;  // the connection is held to be up
    bool connecting = false;    // a connect or disconnect of it is under way
};

// The widgets of one environment row.
struct EnvControl {
    QLabel* status_label = nullptr;
    QPushButton* connect_button = nullptr;
};

// The application object: owns the tables, the widgets and every operation. There is one per run,
// and it stays valid until the process ends because detached workers use it to the last.
class TunnelyardGUI {
public:
    explicit TunnelyardGUI(QWidget* root, Settings settings = Settings::built_in());
    TunnelyardGUI(const TunnelyardGUI&) = delete;
    TunnelyardGUI& operator=(const TunnelyardGUI&) = delete;

    // Start-up and shared state.
    QString get_resource_path(const QString& relative_path) const;
    // A packaged build unpacks the resources that provisioning will copy into a private folder,
    // which is then the resource folder; removing it is the last thing the application does.
    void unpack_packaged_resources();
    void remove_unpacked_resources();
    void ensure_directory_exists();
    void check_admin_privileges();
    void _initialize_background_tasks();

    // Main window, status display and activity log.
    void setup_ui();
    void update_all_connection_status();
    void update_file_status();
    void log_message(const QString& message);
    void _update_log_text(const QString& message);

    // Closing.
    void on_closing();

    // Tool runner, connection lookup and start-up recovery.
    ToolOutcome run_kubevpn(const QStringList& arguments, std::chrono::milliseconds timeout) const;
    std::optional<QString> _get_kubevpn_connection_id(const QString& env_name);
    void check_initial_connection_status();

    // Connecting and disconnecting one environment.
    void toggle_env_connection(const QString& env_name);
    void connect_environment(const QString& env_name);
    void disconnect_environment(const QString& env_name);

    // Connect-all and disconnect-all. `on_finished` runs on the UI thread once the disconnect-all
    // step has ended, by either of its paths.
    void connect_all_environments();
    void disconnect_all_environments(std::function<void()> on_finished = {});
    void _connect_all_environments_background();
    void _disconnect_all_environments_background();

    // Provisioning, the file-server client and the kubeconfig sync.
    void copy_files_to_program_files();
    void _copy_files_thread();
    void create_default_config(const QString& target_config, const QString& env_name);
    bool download_cloud_config(const QString& config_name, const QString& cloud_url,
                               const QString& local_path);
    std::optional<QString> get_file_hash(const QString& file_path) const;
    void sync_cloud_configs();
    enum class SyncDialogState { downloading, completed, failed };
    QDialog* show_sync_progress_dialog(const QString& config_name, SyncDialogState action);

    // The update check, the update script and the hand-over to it.
    void check_and_update_application();
    enum class UpdateDialogState { checking, updating, completed };
    QDialog* show_update_progress_dialog(const QString& app_name, UpdateDialogState action);
    void create_update_script(const QString& new_app_path, const QString& current_app_path);
    void execute_update_and_exit();
    // The executable an update replaces: the running one unless the settings name another.
    QString running_executable() const;

    // Workers that have been started and have not ended yet.
    int running_workers() const;

    QWidget* root;
    const Settings settings;
    // Carries log lines, refreshes and dialog operations from workers to the UI thread.
    UiDispatcher* const ui_dispatcher;
    bool is_windows = false;
    bool is_linux = false;
    QString program_files_path;
    QString kubevpn_exe_name;
    QString kubevpn_exe;
    OrderedMap<Environment> environments;
    QString resource_folder;
    QString source_kubevpn;
    OrderedMap<QString> source_configs;
    OrderedMap<Connection> connections;
    // Kubeconfig file name to the URL of its file-server copy, in sync order.
    OrderedMap<QString> cloud_configs;
    mutable std::mutex connections_lock;

    OrderedMap<EnvControl> env_controls;
    QLabel* kubevpn_status = nullptr;
    OrderedMap<QLabel*> config_status_labels;
    QPlainTextEdit* log_text = nullptr;

private:
    // Runs `work` on a detached worker thread that never keeps the process alive.
    void start_worker(std::function<void()> work);
    // Queues `fn` on the UI thread without waiting.
    void post(std::function<void()> fn);
    void close_main_window();
    // Runs a widget operation of the start-up task on the UI thread and waits for it; a failure
    // there becomes this thread's std::runtime_error.
    void run_ui_step(const std::function<void()>& step);
    // Lets the UI thread handle everything pending (posted lines, redraws) before going on.
    void refresh_display();
    // Closes the dialog that a worker holds, if it is still open, and holds none.
    void close_held_dialog(QPointer<QDialog>& dialog);
    // After a failed step: removes the temporary file and closes the held dialog, ignoring
    // failures of either.
    void clean_up_after_failure(const QString& temporary_file, QPointer<QDialog>& dialog);
    // Sets the connected flag and returns what it was.
    bool set_connected(const QString& env_name, bool connected);
    void set_busy(const QString& env_name, bool busy);

    // Points the resource folder at a private folder when the executable carries resources.
    void locate_packaged_resources();
    // The running executable's bundled resources; empty for a build without them.
    QList<BundledFile> bundled_files_;
    QString bundle_executable_;

    // Set once the user chose to disconnect everything and close; UI thread only.
    bool shutting_down = false;

    mutable std::mutex workers_lock_;
    int running_workers_ = 0;
};

}  // namespace tunnelyard
