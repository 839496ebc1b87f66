// The main window on the offscreen platform: its widget tree, the status display, the file-status
// panel and the activity log.
#include "app/translations.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <thread>

using namespace tunnelyard;
using namespace tunnelyard::testing;

namespace {

// Where a widget sits in its parent's grid.
struct Cell {
    // The -1 positions and zero spans are what cell_of returns for a widget it cannot find, so
    // verify_cell then fails against any real expected position.
    int row = -1, column = -1, row_span = 0, column_span = 0;
    Qt::Alignment alignment;
    QMargins padding;
};

// Expects each grid item to be a nested layout that wraps exactly one widget. The alignment is
// read from that inner item and the padding from the wrapper's margins. Returns the default Cell
// when the parent's layout is not a grid, or when the widget sits straight in the grid with no
// wrapper.
Cell cell_of(QWidget* widget) {
    auto* grid = qobject_cast<QGridLayout*>(widget->parentWidget()->layout());
    if (!grid) return {};
    for (int i = 0; i < grid->count(); ++i) {
        QLayout* box = grid->itemAt(i)->layout();
        // Skips items that are bare widgets or spacers, and wrappers holding more than one item,
        // since their alignment and margins would not belong to this widget alone.
        if (!box || box->count() != 1 || box->itemAt(0)->widget() != widget) continue;
        Cell cell;
        grid->getItemPosition(i, &cell.row, &cell.column, &cell.row_span, &cell.column_span);
        cell.alignment = box->itemAt(0)->alignment();
        cell.padding = box->contentsMargins();
        return cell;
    }
    return {};
}

// A failing check returns from this helper only; the calling test goes on but is recorded as
// failed.
void verify_cell(QWidget* widget, int row, int column, int row_span, int column_span, Qt::Alignment alignment,
                 QMargins padding) {
    QVERIFY(widget);
    const Cell cell = cell_of(widget);
    QCOMPARE(cell.row, row);
    QCOMPARE(cell.column, column);
    QCOMPARE(cell.row_span, row_span);
    QCOMPARE(cell.column_span, column_span);
    QCOMPARE(cell.alignment, alignment);
    QCOMPARE(cell.padding, padding);
}

// The colour comes from the palette's WindowText role, so these checks only see colours set
// through the palette.
QColor text_colour(QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

void verify_font(QWidget* widget, int points, bool bold) {
    QCOMPARE(widget->font().family(), QStringLiteral("Arial"));
    QCOMPARE(widget->font().pointSize(), points);
    QCOMPARE(widget->font().bold(), bold);
}

// findChildren searches all descendants, so the first match in its order is returned, or nullptr
// when none matches. Group boxes have no text(), so they are matched by title; if constexpr keeps
// the other branch from being compiled for them.
template <typename T>
T* child_with_text(QWidget* parent, const QString& text) {
    for (T* child : parent->findChildren<T*>()) {
        if constexpr (std::is_same_v<T, QGroupBox>) {
            if (child->title() == text) return child;
        } else if (child->text() == text) {
            return child;
        }
    }
    return nullptr;
}

// An empty alignment lets the layout item fill its whole cell.
const Qt::Alignment kFill;
const Qt::Alignment kWest = Qt::AlignLeft | Qt::AlignVCenter;

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScratchHome> scratch_;

private Q_SLOTS:
    // QtTest calls init before each test function and cleanup after it, so every test gets a fresh
    // scratch home.
    void init() { scratch_ = std::make_unique<ScratchHome>(); }
    void cleanup() { scratch_.reset(); }

    void window_layout_matches_the_design() {
        scratch_->place_standin();
        App app = start_app();
        QWidget* root = app.root.get();
        app.wait_until_idle();

        // With equal minimum and maximum sizes the window is fixed at 400 by 300.
        QCOMPARE(root->windowTitle(), QStringLiteral("Tunnelyard 连接管理器"));
        QCOMPARE(root->minimumSize(), QSize(400, 300));
        QCOMPARE(root->maximumSize(), QSize(400, 300));
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root));
        QCOMPARE(root->size(), QSize(400, 300));

        auto* title = child_with_text<QLabel>(root, QStringLiteral("Tunnelyard 连接管理器"));
        // The main frame is reached as the title's parent, because it has no text to search by.
        QWidget* main_frame = title->parentWidget();
        // The main frame fills the window from its top left corner; what does not fit is cut off
        // rather than squeezed.
        QCOMPARE(root->layout()->count(), 1);
        QCOMPARE(root->layout()->itemAt(0)->widget(), main_frame);
        QCOMPARE(main_frame->pos(), QPoint(0, 0));
        QVERIFY(main_frame->width() >= 400 && main_frame->height() >= 300);
        // No visible widget may be shorter than its minimum size hint, so overflow must be cut off
        // rather than squeezed.
        for (QWidget* child : root->findChildren<QWidget*>())
            if (child->isVisibleTo(root))
                QVERIFY2(child->height() >= child->minimumSizeHint().height(),
                         child->metaObject()->className());
        QCOMPARE(main_frame->layout()->contentsMargins(), QMargins(20, 20, 20, 20));
        auto* main_grid = qobject_cast<QGridLayout*>(main_frame->layout());
        QCOMPARE(main_grid->columnStretch(0), 1);
        // Only row 3, the log panel, takes extra height; rows 0 to 2 keep their natural heights.
        QCOMPARE(main_grid->rowStretch(3), 1);
        for (int row : {0, 1, 2}) QCOMPARE(main_grid->rowStretch(row), 0);

        // The title spans both grid columns and is centred, with 20 pixels of space below it.
        verify_cell(title, 0, 0, 1, 2, Qt::AlignCenter, {0, 0, 0, 20});
        verify_font(title, 16, true);

        auto* env_panel = child_with_text<QGroupBox>(root, QStringLiteral("环境连接管理"));
        verify_cell(env_panel, 1, 0, 1, 2, Qt::AlignVCenter, {0, 0, 0, 10});
        QCOMPARE(env_panel->layout()->contentsMargins(), QMargins(10, 10, 10, 10));
        auto* file_panel = child_with_text<QGroupBox>(root, QStringLiteral("文件状态"));
        verify_cell(file_panel, 2, 0, 1, 2, Qt::AlignVCenter, {0, 0, 0, 10});
        QCOMPARE(file_panel->layout()->contentsMargins(), QMargins(10, 10, 10, 10));
        auto* log_panel = child_with_text<QGroupBox>(root, QStringLiteral("日志"));
        // The log panel fills its cell, so it grows with the stretching row 3.
        verify_cell(log_panel, 3, 0, 1, 2, kFill, {0, 0, 0, 10});
        QCOMPARE(log_panel->layout()->contentsMargins(), QMargins(10, 10, 10, 10));

        // Environment rows, in table order, and the bulk buttons spanning both.
        QCOMPARE(app.gui->env_controls.keys(), (std::vector<QString>{"test02", "test03"}));
        // The width of the '0' glyph serves as a character unit: for example, 8 * zero is room for
        // eight digits in the panel's font.
        const int zero = env_panel->fontMetrics().horizontalAdvance(u'0');
        int row = 0;
        for (const QString& env : {QStringLiteral("test02"), QStringLiteral("test03")}) {
            // Name labels carry a trailing colon, for example "test02:".
            auto* name = child_with_text<QLabel>(env_panel, env + u':');
            verify_cell(name, row, 0, 1, 1, kWest, {0, 2, 10, 2});
            verify_font(name, 10, true);
            const EnvControl& controls = app.gui->env_controls.at(env);
            QCOMPARE(controls.status_label->parentWidget(), env_panel);
            verify_cell(controls.status_label, row, 1, 1, 1, kWest, {0, 2, 10, 2});
            QCOMPARE(controls.status_label->text(), QStringLiteral("未连接"));
            QCOMPARE(text_colour(controls.status_label), QColor(QStringLiteral("red")));
            verify_cell(controls.connect_button, row, 2, 1, 1, Qt::AlignCenter, {0, 2, 10, 2});
            QCOMPARE(controls.connect_button->text(), QStringLiteral("连接"));
            // Each connect button is at least eight digits wide.
            QVERIFY(controls.connect_button->width() >= 8 * zero);
            QVERIFY(controls.connect_button->isEnabled());
            ++row;
        }
        auto* connect_all = child_with_text<QPushButton>(env_panel, QStringLiteral("全部连接"));
        // Both bulk buttons start at row 0 with a row span of 2, in columns 3 and 4. They differ
        // only in left padding, 10 against 5.
        verify_cell(connect_all, 0, 3, 2, 1, Qt::AlignHCenter, {10, 2, 0, 2});
        auto* disconnect_all = child_with_text<QPushButton>(env_panel, QStringLiteral("全部断开"));
        verify_cell(disconnect_all, 0, 4, 2, 1, Qt::AlignHCenter, {5, 2, 0, 2});
        QVERIFY(connect_all->width() >= 10 * zero);
        // Stretched over the height of both rows.
        const QPushButton* second_button = app.gui->env_controls.at(QStringLiteral("test03")).connect_button;
        // The bottom edge reaches the second row's button, which shows the button is stretched
        // over both rows.
        QVERIFY(connect_all->geometry().bottom() >= second_button->geometry().bottom());
        // Exactly four buttons: one per environment row plus the two bulk buttons.
        QCOMPARE(env_panel->findChildren<QPushButton*>().size(), 4);

        // File-status panel: the tool first, then the kubeconfig files in table order.
        verify_cell(app.gui->kubevpn_status, 0, 0, 1, 1, kWest, {0, 2, 0, 2});
        // The tool's label takes row 0, so the kubeconfig labels follow in rows 1 and 2.
        verify_cell(app.gui->config_status_labels.at(QStringLiteral("test02")), 1, 0, 1, 1, kWest,
                    {0, 2, 0, 2});
        verify_cell(app.gui->config_status_labels.at(QStringLiteral("test03")), 2, 0, 1, 1, kWest,
                    {0, 2, 0, 2});

        // Log panel: the text area and its own scroll bar beside it.
        QPlainTextEdit* log = app.gui->log_text;
        verify_cell(log, 0, 0, 1, 1, kFill, {});
        // Direct children only, so the text area's own built-in scroll bar, which is not a direct
        // child of the panel, is not counted.
        const auto scroll_bars = log_panel->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly);
        QCOMPARE(scroll_bars.size(), 1);
        verify_cell(scroll_bars.first(), 0, 1, 1, 1, Qt::AlignHCenter, {});
        // The text area's built-in vertical bar is off, so the panel's separate bar in column 1 is
        // the only one shown.
        QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // The size hint asks for at least fifty characters of width and six lines of height.
        QVERIFY(log->sizeHint().width() >= 50 * zero);
        QVERIFY(log->sizeHint().height() >= 6 * log->fontMetrics().lineSpacing());
        auto* log_grid = qobject_cast<QGridLayout*>(log_panel->layout());
        QCOMPARE(log_grid->rowStretch(0), 1);
        QCOMPARE(log_grid->columnStretch(0), 1);
        QVERIFY(log->isReadOnly());

        // Only the title and the name labels set a font.
        QCOMPARE(app.gui->kubevpn_status->font(), QApplication::font(app.gui->kubevpn_status));
    }

    void first_start_shows_every_file_missing() {
        App app = start_app();
        // Drawn with the program folder's state at construction, never "检查中...".
        QCOMPARE(app.gui->kubevpn_status->text(), QStringLiteral("kubevpn.exe: ✗ 缺失"));
        QCOMPARE(text_colour(app.gui->kubevpn_status), QColor(QStringLiteral("red")));
        for (const QString& env : {QStringLiteral("test02"), QStringLiteral("test03")}) {
            QLabel* label = app.gui->config_status_labels.at(env);
            QCOMPARE(label->text(), QStringLiteral("config_%1: ✗ 缺失").arg(env));
            QCOMPARE(text_colour(label), QColor(QStringLiteral("red")));
        }
        // The wait comes after the checks, so they see the labels exactly as construction left
        // them.
        app.wait_until_idle();
    }

    void file_status_follows_the_program_folder() {
        scratch_->place_standin();
        App app = start_app_and_wait();
        // The temporary QFile is closed when the statement ends, leaving an empty file; an empty
        // file counts as present.
        QFile(QDir(scratch_->program_folder()).filePath(QStringLiteral("config_test03")))
            .open(QIODevice::WriteOnly);
        // A folder counts as present too.
        QDir(scratch_->program_folder()).mkdir(QStringLiteral("config_test02"));
        // Refreshed by hand after the folder changes, so the checks that follow read the labels
        // straight after this call.
        app.gui->update_file_status();
        QCOMPARE(app.gui->kubevpn_status->text(), QStringLiteral("kubevpn.exe: ✓ 存在"));
        QCOMPARE(text_colour(app.gui->kubevpn_status), QColor(QStringLiteral("green")));
        for (const QString& env : {QStringLiteral("test02"), QStringLiteral("test03")}) {
            QCOMPARE(app.gui->config_status_labels.at(env)->text(),
                     QStringLiteral("config_%1: ✓ 存在").arg(env));
            QCOMPARE(text_colour(app.gui->config_status_labels.at(env)), QColor(QStringLiteral("green")));
        }
        // Deleting only the tool turns only the tool's label back to missing.
        QFile::remove(app.gui->kubevpn_exe);
        app.gui->update_file_status();
        QCOMPARE(app.gui->kubevpn_status->text(), QStringLiteral("kubevpn.exe: ✗ 缺失"));
    }

    void status_display_follows_the_connection_table() {
        scratch_->place_standin();
        App app = start_app_and_wait();
        {
            // The flags are written under connections_lock, and the scope releases the lock before
            // the display is refreshed.
            const std::lock_guard lock(app.gui->connections_lock);
            app.gui->connections.at(QStringLiteral("test03")).is_connected = true;
            app.gui->connections.at(QStringLiteral("test02")).connecting = true;
        }
        // The display is drawn from the table's flags: is_connected selects both the label and the
        // button text.
        app.gui->update_all_connection_status();
        const EnvControl& test02 = app.gui->env_controls.at(QStringLiteral("test02"));
        const EnvControl& test03 = app.gui->env_controls.at(QStringLiteral("test03"));
        QCOMPARE(test03.status_label->text(), QStringLiteral("已连接"));
        QCOMPARE(text_colour(test03.status_label), QColor(QStringLiteral("green")));
        QCOMPARE(test03.connect_button->text(), QStringLiteral("断开"));
        // The busy flag is not shown, and the buttons stay enabled.
        QCOMPARE(test02.status_label->text(), QStringLiteral("未连接"));
        QCOMPARE(test02.connect_button->text(), QStringLiteral("连接"));
        QVERIFY(test02.connect_button->isEnabled());
        {
            const std::lock_guard lock(app.gui->connections_lock);
            app.gui->connections.at(QStringLiteral("test03")).is_connected = false;
        }
        app.gui->update_all_connection_status();
        QCOMPARE(test03.status_label->text(), QStringLiteral("未连接"));
        QCOMPARE(text_colour(test03.status_label), QColor(QStringLiteral("red")));
        QCOMPARE(test03.connect_button->text(), QStringLiteral("连接"));
    }

    void log_lines_are_posted_and_appended_unchanged() {
        scratch_->place_standin();
        App app = start_app_and_wait();
        const QStringList before = app.log_lines();

        // join makes sure all four calls have returned before the log is inspected on this thread.
        std::thread([&app] {
            app.gui->log_message(QStringLiteral("第一行"));
            app.gui->log_message(QStringLiteral("a\nb"));
            app.gui->log_message(QString());
            app.gui->log_message(QStringLiteral("末行"));
        }).join();
        // Posted lines wait for the event loop.
        QCOMPARE(app.log_lines(), before);
        QCoreApplication::processEvents();
        // A message containing a newline becomes two lines, and an empty message still adds one
        // empty line.
        QCOMPARE(app.log_lines().mid(before.size()), (QStringList{"第一行", "a", "b", "", "末行"}));
        // Each line is appended with a trailing newline.
        QVERIFY(app.gui->log_text->toPlainText().endsWith(QStringLiteral("末行\n")));
    }

    // The window is shown and exposed so the text area has its real on-screen height when the
    // scroll range is checked.
    void every_new_line_scrolls_to_the_end() {
        scratch_->place_standin();
        App app = start_app();
        app.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.root.get()));
        app.wait_until_idle();
        // Sixty lines are more than the area can show, which makes the scroll maximum positive.
        for (int i = 0; i < 60; ++i) app.gui->log_message(QStringLiteral("行 %1").arg(i));
        QCoreApplication::processEvents();
        QScrollBar* inner = app.gui->log_text->verticalScrollBar();
        QVERIFY(inner->maximum() > 0);
        QCOMPARE(inner->value(), inner->maximum());

        // The panel's own scroll bar mirrors the text area both ways.
        auto* outer =
            app.gui->log_text->parentWidget()->findChild<QScrollBar*>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(outer->maximum(), inner->maximum());
        QCOMPARE(outer->value(), inner->value());
        // Moving the outer bar moves the inner one, which is the other direction of the mirroring.
        outer->setValue(0);
        QCOMPARE(inner->value(), 0);

        // A new line scrolls back to the end even after the view was moved to the top.
        app.gui->log_message(QStringLiteral("新行"));
        QCoreApplication::processEvents();
        QCOMPARE(inner->value(), inner->maximum());
        QCOMPARE(outer->maximum(), inner->maximum());
        QCOMPARE(outer->value(), inner->maximum());
    }

    void qt_standard_texts_are_chinese() {
        install_chinese_translations(qApp);
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
        // On failure, the message shows the button text that was actually found.
        QVERIFY2(box.button(QMessageBox::Yes)->text().contains(QStringLiteral("是")),
                 qPrintable(box.button(QMessageBox::Yes)->text()));
        QVERIFY(box.button(QMessageBox::Cancel)->text().contains(QStringLiteral("取消")));
    }
};

// QTEST_MAIN creates the application object and runs each private slot as a test, with init and
// cleanup around each one.
QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
