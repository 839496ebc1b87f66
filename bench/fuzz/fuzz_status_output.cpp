// Fuzzes what the connection lookup makes of one run of `kubevpn status`: decoding the tool's raw
// output and picking the connection ID out of it, for the two environments and for any name.
//
// Input: one byte for the outcome (bits 0-1: 1 timed out, 2 failed to run, else completed; bits
// 2-7: the exit code), one byte N and N bytes of an environment name, two bytes (little-endian)
// M and M bytes of standard output; the rest is standard error.
#include "connection/connection_lookup.h"
#include "connection/tool_runner.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace tunnelyard;

namespace {

struct Input {
    std::uint8_t outcome = 0;
    QByteArray env_name;
    QByteArray standard_output;
    QByteArray standard_error;
};

Input split(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Input input;
    qsizetype position = 0;
    const auto take = [&](qsizetype count) {
        const QByteArray piece = bytes.mid(position, count);
        position = std::min(bytes.size(), position + count);
        return piece;
    };
    const auto take_byte = [&] { return position < bytes.size() ? std::uint8_t(bytes[position++]) : 0; };
    input.outcome = take_byte();
    input.env_name = take(take_byte());
    const std::uint8_t low = take_byte();
    input.standard_output = take(low | take_byte() << 8);
    input.standard_error = bytes.mid(position);
    return input;
}

void require(bool condition) {
    if (!condition) std::abort();
}

// Decoded text holds no CR, and is the bytes themselves once line ends are made LF (UTF-8 being
// the system encoding here), apart from a byte-order mark that the decoder drops.
void check_decoded(const QByteArray& bytes, const std::optional<QString>& text) {
    if (!text) return;
    require(!text->contains(u'\r'));
    QByteArray expected = bytes;
    expected.replace("\r\n", "\n").replace('\r', '\n');
    const QByteArray actual = text->toUtf8();
    require(actual == expected || (expected.startsWith("\xef\xbb\xbf") && actual == expected.mid(3)));
}

// A found ID is the first token of a line that names the environment and says it is active.
void check_found_id(const QString& output, const QString& env_name, const std::optional<QString>& id) {
    if (!id) return;
    require(!id->isEmpty());
    for (const QChar c : *id) require(!c.isSpace());
    bool found_line = false;
    for (const QString& raw_line : output.split(u'\n')) {
        const QString line = raw_line.trimmed();
        const QString lower = line.toLower();
        if (line.startsWith(*id) && line.contains(env_name) &&
            (lower.contains(QLatin1String("connected")) || lower.contains(QLatin1String("running")))) {
            found_line = true;
            break;
        }
    }
    require(found_line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input input = split(data, size);
    const std::optional<QString> standard_output = decode_tool_output(input.standard_output);
    const std::optional<QString> standard_error = decode_tool_output(input.standard_error);
    check_decoded(input.standard_output, standard_output);
    check_decoded(input.standard_error, standard_error);

    // As the tool runner builds its outcome from the same bytes.
    ToolOutcome outcome;
    switch (input.outcome & 3) {
        case 1:
            outcome.kind = ToolOutcome::Kind::TimedOut;
            outcome.error = QStringLiteral("timed out");
            break;
        case 2:
            outcome.kind = ToolOutcome::Kind::FailedToRun;
            outcome.error = QString::fromUtf8(input.standard_error);
            break;
        default:
            if (standard_output && standard_error) {
                outcome.kind = ToolOutcome::Kind::Completed;
                outcome.exit_code = input.outcome >> 2;
                outcome.standard_output = *standard_output;
                outcome.standard_error = *standard_error;
            } else {
                outcome.kind = ToolOutcome::Kind::FailedToRun;
                outcome.error = QStringLiteral("undecodable output");
            }
            break;
    }

    const QString reported = reported_error_text(outcome.standard_error);
    require(outcome.standard_error.isEmpty() ? reported == QStringLiteral("未知错误")
                                             : reported == outcome.standard_error.trimmed());

    for (const QString& env_name :
         {QStringLiteral("test02"), QStringLiteral("test03"), QString::fromUtf8(input.env_name)}) {
        const LookupResult result = interpret_status_lookup(outcome, env_name);
        if (!outcome.succeeded()) require(!result.connection_id);
        check_found_id(outcome.standard_output, env_name, result.connection_id);
        check_found_id(outcome.standard_output, env_name,
                       find_active_connection_id(outcome.standard_output, env_name));
    }
    return 0;
}
