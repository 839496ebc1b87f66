/*
 * Maps connection and file-presence flags to the Chinese label texts and colour names the main
 * window shows. The colour is green for connected or present and red otherwise. The button offers
 * the opposite action: 断开 (disconnect) when connected, 连接 (connect) otherwise.
 */
#include "app/status_texts.h"

namespace tunnelyard {

LabelState connection_label_state(bool is_connected) {
    if (is_connected) return {QStringLiteral("已连接"), QStringLiteral("green")};
    return {QStringLiteral("未连接"), QStringLiteral("red")};
}

QString connection_button_text(bool is_connected) {
    return is_connected ? QStringLiteral("断开") : QStringLiteral("连接");
}

LabelState file_label_state(const QString& name, bool exists) {
    if (exists) return {name + QStringLiteral(": ✓ 存在"), QStringLiteral("green")};
    return {name + QStringLiteral(": ✗ 缺失"), QStringLiteral("red")};
}

}  // namespace tunnelyard
