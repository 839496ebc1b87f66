// Closing the window: ask before leaving connected environments behind.
#include "app/close_question.h"
#include "app/tunnelyard_gui.h"

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace tunnelyard {

void TunnelyardGUI::on_closing() {
    if (shutting_down) {
        // The disconnect-all step is under way and closes the window when it ends.
        log_message(QStringLiteral("正在断开所有连接，完成后程序将自动关闭，请稍候..."));
        return;
    }
    QStringList connected;
    {
        const std::lock_guard lock(connections_lock);
        for (const auto& [env_name, connection] : connections)
            if (connection.is_connected) connected << env_name;
    }
    if (connected.isEmpty()) {
        close_main_window();
        return;
    }

    QMessageBox question(QMessageBox::Question, QStringLiteral("确认关闭"), close_question_text(connected),
                         QMessageBox::NoButton, root);
    QPushButton* yes = question.addButton(QStringLiteral("是"), QMessageBox::YesRole);
    QPushButton* no = question.addButton(QStringLiteral("否"), QMessageBox::NoRole);
    QPushButton* cancel = question.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    question.setDefaultButton(yes);
    question.setEscapeButton(cancel);
    question.exec();

    if (question.clickedButton() == yes) {
        shutting_down = true;
        // No new operation may start while the last one runs; the window closes when it ends.
        for (QPushButton* button : root->findChildren<QPushButton*>()) button->setEnabled(false);
        root->setCursor(Qt::BusyCursor);
        disconnect_all_environments([this] { close_main_window(); });
    } else if (question.clickedButton() == no) {
        close_main_window();
    }
}

}  // namespace tunnelyard
