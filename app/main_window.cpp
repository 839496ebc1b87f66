// The main window's widgets, the status display, the file-status panel and the activity log.
#include "app/grid_cell.h"
#include "app/log_text_area.h"
#include "app/overflow_layout.h"
#include "app/show_label_state.h"
#include "app/tunnelyard_gui.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>

namespace tunnelyard {

namespace {

// Every panel uses a grid like this: the same inner margin on all four sides and zero spacing,
// because the gaps between widgets come from each cell's padding instead.
QGridLayout* grid_with_padding(QWidget* parent, int inner_padding) {
    auto* grid = new QGridLayout(parent);
    grid->setContentsMargins(inner_padding, inner_padding, inner_padding, inner_padding);
    grid->setSpacing(0);
    return grid;
}

QFont arial(int points, bool bold) {
    QFont font(QStringLiteral("Arial"), points);
    font.setBold(bold);
    return font;
}

}  // namespace

// Builds every widget once. It fills env_controls and config_status_labels, which the update
// functions at its end and later calls look up with at(); that lookup throws for a name that was
// never added.
void TunnelyardGUI::setup_ui() {
    // The window keeps its fixed size; content that does not fit is cut off.
    auto* window_layout = new OverflowLayout(root);
    auto* main_frame = new QFrame(root);
    window_layout->addWidget(main_frame);
    auto* main_grid = grid_with_padding(main_frame, 20);

    auto* title = new QLabel(QStringLiteral("Tunnelyard 连接管理器"), main_frame);
    title->setFont(arial(16, true));
    // The GridCell fields are row, column, row span, column span, sticky and padding (left, top,
    // right, bottom). The title spans both columns with 20 pixels of space below.
    place_in_grid(main_grid, title, {0, 0, 1, 2, kNone, {0, 0, 0, 20}});

    auto* env_panel = new QGroupBox(QStringLiteral("环境连接管理"), main_frame);
    place_in_grid(main_grid, env_panel, {1, 0, 1, 2, kLeft | kRight, {0, 0, 0, 10}});
    auto* env_grid = grid_with_padding(env_panel, 10);

    int row = 0;
    // One row per environment, in the environments' insertion order.
    for (const auto& [env_name, environment] : environments) {
        // Copied so that the click handler keeps its own copy of the name rather than a reference
        // to the loop's binding.
        const QString name = env_name;
        auto* name_label = new QLabel(name + u':', env_panel);
        name_label->setFont(arial(10, true));
        place_in_grid(env_grid, name_label, {row, 0, 1, 1, kLeft, {0, 2, 10, 2}});

        auto* status_label = new QLabel(env_panel);
        // Starts out as not connected; update_all_connection_status at the end of setup shows the
        // real state.
        show_label_state(status_label, connection_label_state(false));
        place_in_grid(env_grid, status_label, {row, 1, 1, 1, kLeft, {0, 2, 10, 2}});

        auto* connect_button = new QPushButton(connection_button_text(false), env_panel);
        set_width_in_characters(connect_button, 8);
        // root is the context object, so the connection is dropped when the window is destroyed.
        QObject::connect(connect_button, &QPushButton::clicked, root,
                         [this, name] { toggle_env_connection(name); });
        place_in_grid(env_grid, connect_button, {row, 2, 1, 1, kNone, {0, 2, 10, 2}});

        // The bulk buttons are created once, on the first environment row, and span rows 0 and 1;
        // with no environments they are not created at all.
        if (row == 0) {
            // The bulk buttons span both rows and stretch over their full height.
            const auto add_bulk_button = [&](const QString& text, const GridCell& cell, auto command) {
                auto* button = new QPushButton(text, env_panel);
                set_width_in_characters(button, 10);
                // Expanding vertically together with kTop | kBottom lets each bulk button fill the
                // full height of its two rows.
                button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
                QObject::connect(button, &QPushButton::clicked, root, command);
                place_in_grid(env_grid, button, cell);
            };
            add_bulk_button(QStringLiteral("全部连接"), {0, 3, 2, 1, kTop | kBottom, {10, 2, 0, 2}},
                            [this] { connect_all_environments(); });
            add_bulk_button(QStringLiteral("全部断开"), {0, 4, 2, 1, kTop | kBottom, {5, 2, 0, 2}},
                            [this] { disconnect_all_environments(); });
        }
        // Keyed by environment name; update_all_connection_status walks this map to refresh each
        // row.
        env_controls.insert(name, {status_label, connect_button});
        ++row;
    }

    auto* file_panel = new QGroupBox(QStringLiteral("文件状态"), main_frame);
    place_in_grid(main_grid, file_panel, {2, 0, 1, 2, kLeft | kRight, {0, 0, 0, 10}});
    auto* file_grid = grid_with_padding(file_panel, 10);
    kubevpn_status = new QLabel(QStringLiteral("kubevpn.exe: 检查中..."), file_panel);
    place_in_grid(file_grid, kubevpn_status, {0, 0, 1, 1, kLeft, {0, 2, 0, 2}});
    // Config-file lines start at row 1 because row 0 holds the kubevpn line.
    row = 1;
    for (const auto& [env_name, environment] : environments) {
        auto* label = new QLabel(environment.config_file + QStringLiteral(": 检查中..."), file_panel);
        place_in_grid(file_grid, label, {row++, 0, 1, 1, kLeft, {0, 2, 0, 2}});
        config_status_labels.insert(env_name, label);
    }

    auto* log_panel = new QGroupBox(QStringLiteral("日志"), main_frame);
    place_in_grid(main_grid, log_panel, {3, 0, 1, 2, kAll, {0, 0, 0, 10}});
    auto* log_grid = grid_with_padding(log_panel, 10);
    // Its size hint asks for room for 50 zero-width characters and 6 lines.
    auto* log_area = new LogTextArea(50, 6, log_panel);
    log_text = log_area;
    log_text->setReadOnly(true);
    place_in_grid(log_grid, log_text, {0, 0, 1, 1, kAll, {}});
    auto* scroll_bar = new QScrollBar(Qt::Vertical, log_panel);
    // The visible scroll bar sits in the column beside the text; it is linked only once both
    // widgets exist.
    place_in_grid(log_grid, scroll_bar, {0, 1, 1, 1, kTop | kBottom, {}});
    log_area->link_scroll_bar(scroll_bar);

    // Extra space goes to column 0 and to the log row, so only the log panel grows with the window
    // while the other panels keep their natural height.
    main_grid->setColumnStretch(0, 1);
    main_grid->setRowStretch(3, 1);
    log_grid->setColumnStretch(0, 1);
    log_grid->setRowStretch(0, 1);

    update_file_status();
    update_all_connection_status();
}

// Reads each is_connected under connections_lock and releases the lock before touching any widget.
// connections.at throws if a row's environment has no connection entry.
void TunnelyardGUI::update_all_connection_status() {
    for (const auto& [env_name, controls] : env_controls) {
        bool connected = false;
        {
            const std::lock_guard lock(connections_lock);
            connected = connections.at(env_name).is_connected;
        }
        show_label_state(controls.status_label, connection_label_state(connected));
        controls.connect_button->setText(connection_button_text(connected));
    }
}

void TunnelyardGUI::update_file_status() {
    // The tool's label says kubevpn.exe on every system.
    show_label_state(kubevpn_status,
                     file_label_state(QStringLiteral("kubevpn.exe"), QFileInfo::exists(kubevpn_exe)));
    for (const auto& [env_name, environment] : environments) {
        // Config files are looked up by their relative name under program_files_path.
        const QString path = QDir(program_files_path).filePath(environment.config_file);
        show_label_state(config_status_labels.at(env_name),
                         file_label_state(environment.config_file, QFileInfo::exists(path)));
    }
}

// Hands the append to post with the message copied into the call, so the caller never touches the
// log widget directly.
void TunnelyardGUI::log_message(const QString& message) {
    post([this, message] { _update_log_text(message); });
}

// Appends at the end of the document, whatever the user's cursor or selection is, then scrolls to
// the bottom. Any exception is swallowed, so a log line that fails to show never breaks its
// caller.
void TunnelyardGUI::_update_log_text(const QString& message) {
    try {
        QTextCursor cursor(log_text->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(message + u'\n');
        QScrollBar* scroll_bar = log_text->verticalScrollBar();
        // Moves the text area's own hidden scroll bar; its change hook passes the new range and
        // value on to the visible bar linked beside it.
        scroll_bar->setValue(scroll_bar->maximum());
        // Draw the line now, before the next queued call runs.
        log_text->viewport()->repaint();
    } catch (...) {
    }
}

}  // namespace tunnelyard
