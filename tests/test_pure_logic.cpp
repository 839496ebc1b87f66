// Logic that needs no window, process or network: the platform profile, the reading of
// `kubevpn status`, the log lines of a lookup, output decoding and the status texts.
#include "app/platform_profile.h"
#include "app/status_texts.h"
#include "connection/connection_lookup.h"
#include "connection/tool_runner.h"
#include "selfupdate/update_script.h"

#include <QStringDecoder>

#include <QTest>

using namespace tunnelyard;

namespace {

// Builds a Completed outcome. lookup_log_lines overwrites its kind afterwards, to reuse it for the
// other outcomes.
ToolOutcome completed(int exit_code, const QString& out, const QString& err) {
    ToolOutcome outcome;
    outcome.kind = ToolOutcome::Kind::Completed;
    outcome.exit_code = exit_code;
    outcome.standard_output = out;
    outcome.standard_error = err;
    return outcome;
}

// The column header as the real tool prints it. It names no environment, so it never matches.
const QString kHeader = QStringLiteral(
    "ID    Mode   Cluster      Kubeconfig                         Namespace   Status      Netif\n");

}  // namespace

// Plain-function checks that need no window, process or network.
class PureLogicTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Only the exact name "Windows" selects Windows paths. Every other name gets the tool name
    // "kubevpn_linux" and a Tunnelyard folder under the given home.
    void platform_profile_data() {
        QTest::addColumn<QString>("os_name");
        QTest::addColumn<bool>("is_windows");
        QTest::addColumn<bool>("is_linux");
        QTest::addColumn<QString>("program_folder");
        QTest::addColumn<QString>("tool_name");
        QTest::newRow("Windows") << "Windows" << true << false << "C:/Program Files/Tunnelyard"
                                 << "kubevpn.exe";
        QTest::newRow("Linux") << "Linux" << false << true << "/home/u/Tunnelyard"
                               << "kubevpn_linux";
        QTest::newRow("Darwin") << "Darwin" << false << false << "/home/u/Tunnelyard"
                                << "kubevpn_linux";
        // The name match is case-sensitive.
        QTest::newRow("lower-case windows is not Windows")
            << "windows" << false << false << "/home/u/Tunnelyard"
            << "kubevpn_linux";
    }
    void platform_profile() {
        QFETCH(QString, os_name);
        const PlatformProfile profile = platform_profile_for(os_name, QStringLiteral("/home/u"));
        QTEST(profile.is_windows, "is_windows");
        QTEST(profile.is_linux, "is_linux");
        QTEST(profile.program_files_path, "program_folder");
        QTEST(profile.kubevpn_exe_name, "tool_name");
    }

    // Assumes the tests run on a Linux machine.
    void running_system_is_linux() { QCOMPARE(current_os_name(), QStringLiteral("Linux")); }

    void find_connection_id_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("expected");  // empty: no connection
        // Row templates where %1 is the status word. The environment name appears only inside the
        // kubeconfig path, so a substring of the line is enough to match it.
        const QString row02 = QStringLiteral(
            "0     lite   kubernetes   /home/u/Tunnelyard/config_test02   test        %1   utun0\n");
        const QString row03 = QStringLiteral(
            "1     lite   kubernetes   /home/u/Tunnelyard/config_test03   test        %1   utun1\n");
        // The status word matches in either case.
        QTest::newRow("real tool, older status word")
            << kHeader + row02.arg(QStringLiteral("Connected")) << "test02"
            << "0";
        QTest::newRow("real tool, newer status word")
            << kHeader + row02.arg(QStringLiteral("connected")) << "test02"
            << "0";
        QTest::newRow("header only") << kHeader.trimmed() << "test02"
                                     << "";
        QTest::newRow("empty") << ""
                               << "test02"
                               << "";
        // The ID is the line's first whitespace-separated token, and spaces and tabs both separate
        // tokens.
        QTest::newRow("spaces") << "abc123 test02 Connected"
                                << "test02"
                                << "abc123";
        QTest::newRow("tabs") << "abc123\ttest02\tConnected"
                              << "test02"
                              << "abc123";
        QTest::newRow("other environment") << "abc123 test02 Connected"
                                           << "test03"
                                           << "";
        QTest::newRow("upper-case status") << "a test02 CONNECTED"
                                           << "test02"
                                           << "a";
        QTest::newRow("running") << "a test02 Running"
                                 << "test02"
                                 << "a";
        // The environment name must match case-sensitively, while the status word need not.
        QTest::newRow("name is case-sensitive") << "a TEST02 Connected"
                                                << "test02"
                                                << "";
        // "Disconnected" contains "connected" but does not count, so the status word is matched as
        // a whole word.
        QTest::newRow("dead tunnel is not active")
            << kHeader + row02.arg(QStringLiteral("Disconnected")) << "test02"
            << "";
        QTest::newRow("dead tunnel, newer word")
            << kHeader + row02.arg(QStringLiteral("disconnected")) << "test02"
            << "";
        // Lines are tried in order, and a non-matching line does not end the search.
        QTest::newRow("dead line passed over, next line examined")
            << "a test02 Disconnected\nb test02 Connected"
            << "test02"
            << "b";
        // Only "connected" or "running" marks a line as active. "Pending" does not.
        QTest::newRow("line without status word passed over") << "a test02 Pending\nb test02 running"
                                                              << "test02"
                                                              << "b";
        QTest::newRow("first matching line wins") << "a test02 Connected\nb test02 Connected"
                                                  << "test02"
                                                  << "a";
        QTest::newRow("both environments")
            << kHeader + row02.arg(QStringLiteral("Disconnected")) + row03.arg(QStringLiteral("Connected"))
            << "test03"
            << "1";
        // Blank lines are skipped and leading spaces are ignored before the ID.
        QTest::newRow("blank and indented lines") << "\n   \n   7 test03 connected   \n"
                                                  << "test03"
                                                  << "7";
        // Punctuation right next to the status word still lets it match as a word.
        QTest::newRow("status word next to punctuation") << "9 test02 (connected)"
                                                         << "test02"
                                                         << "9";
        // A no-break space and an ideographic space both end the ID, so "4" is returned.
        QTest::newRow("any white space ends the ID")
            << QStringLiteral("4\u00a0x\u3000test02 connected") << "test02"
            << "4";
    }
    void find_connection_id() {
        QFETCH(QString, output);
        QFETCH(QString, env);
        QFETCH(QString, expected);
        // value_or turns "no connection" into an empty string, to match the empty expected column.
        QCOMPARE(find_active_connection_id(output, env).value_or(QString()), expected);
    }

    // The kind column holds the enum as an int, and the row converts it back.
    void lookup_log_lines_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("id");
        const int completed_kind = int(ToolOutcome::Kind::Completed);
        // The output is logged trimmed, and the ID comes from it.
        QTest::newRow("found") << completed_kind << 0 << "  a test02 Connected \n"
                               << "" << QStringList{"连接状态查询结果: a test02 Connected"} << "a";
        // The whole multi-line output is logged, but no line names test02, so no ID is returned.
        QTest::newRow("multi-line output logged whole")
            << completed_kind << 0 << "h\na test03 Connected\n"
            << "" << QStringList{"连接状态查询结果: h\na test03 Connected"} << "";
        // Output that is only white space produces no log line.
        QTest::newRow("empty output logs nothing") << completed_kind << 0 << " \n "
                                                   << "" << QStringList{} << "";
        QTest::newRow("failure with text") << completed_kind << 1 << ""
                                           << "  boom \n"
                                           << QStringList{"查询连接状态失败: boom"} << "";
        // An empty stderr is replaced by the "unknown error" text.
        QTest::newRow("failure, empty stderr") << completed_kind << 1 << ""
                                               << "" << QStringList{"查询连接状态失败: 未知错误"} << "";
        // A white-space-only stderr is not treated as empty. It is trimmed to nothing, and the
        // line ends after the colon.
        QTest::newRow("failure, white-space stderr") << completed_kind << 2 << ""
                                                     << " \n\t" << QStringList{"查询连接状态失败: "} << "";
        QTest::newRow("multi-line failure") << completed_kind << 1 << ""
                                            << "Error: a\nhint: b\n"
                                            << QStringList{"查询连接状态失败: Error: a\nhint: b"} << "";
        // A "no such file" message stays silent even in mixed case.
        QTest::newRow("no such file is silent")
            << completed_kind << 1 << ""
            << "open /x: No Such File or directory" << QStringList{} << "";
        // A timeout gives its own line whatever the exit code.
        QTest::newRow("timed out") << int(ToolOutcome::Kind::TimedOut) << 0 << ""
                                   << "" << QStringList{"查询连接状态超时"} << "";
        // A run that fails to start logs outcome.error, which the test body sets to "why".
        QTest::newRow("failed to run") << int(ToolOutcome::Kind::FailedToRun) << 0 << ""
                                       << "" << QStringList{"查询连接ID时出错: why"} << "";
    }
    void lookup_log_lines() {
        QFETCH(int, kind);
        QFETCH(int, exit_code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        ToolOutcome outcome = completed(exit_code, out, err);
        outcome.kind = ToolOutcome::Kind(kind);
        outcome.error = QStringLiteral("why");
        const LookupResult result = interpret_status_lookup(outcome, QStringLiteral("test02"));
        QTEST(result.log_lines, "lines");
        QTEST(result.connection_id.value_or(QString()), "id");
    }

    // Decoding turns CR LF and lone CR into LF. Bytes that are not valid UTF-8 give no value, and
    // empty input gives an empty string.
    void decode_tool_output_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("text");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << true << "a\nb\n";
        QTest::newRow("lone CR") << QByteArray("a\rb") << true << "a\nb";
        QTest::newRow("UTF-8") << QByteArray("连接\n") << true << "连接\n";
        QTest::newRow("invalid bytes") << QByteArray("ok\xff\xfe") << false << "";
        QTest::newRow("empty") << QByteArray() << true << "";
    }
    void decode_tool_output() {
        QFETCH(QByteArray, bytes);
        const std::optional<QString> text = tunnelyard::decode_tool_output(bytes);
        QTEST(text.has_value(), "valid");
        // The text is only compared when decoding succeeded, so invalid rows need no text.
        if (text) QTEST(*text, "text");
    }

    // The paths contain a space and non-ASCII characters, which tests both the quoting and the GBK
    // encoding.
    void windows_update_script_bytes() {
        const QString new_app =
            QStringLiteral("C:\\Program Files\\Tunnelyard 工具\\Tunnelyard_Manager_new.exe");
        const QString current = QStringLiteral("C:\\Program Files\\Tunnelyard 工具\\Tunnelyard_Manager.exe");
        const std::optional<QByteArray> bytes =
            encode_update_script(true, update_script_lines(true, new_app, current));
        QVERIFY(bytes);
        // GBK, every one of the 8 lines ended by CR LF, no other line break.
        QVERIFY(bytes->startsWith("@echo off\r\necho \xd5\xfd\xd4\xda"));
        QVERIFY(bytes->endsWith("\r\n"));
        // Both counts are 8, so every line feed belongs to a CR LF pair.
        QCOMPARE(bytes->count("\r\n"), 8);
        QCOMPARE(bytes->count('\n'), 8);
        QStringDecoder gbk("GBK");
        const QString text = gbk.decode(*bytes);
        // The bytes decode back as GBK without error.
        QVERIFY(!gbk.hasError());
        // Because the script ends with CR LF, splitting leaves a final empty entry after the eight
        // lines.
        QCOMPARE(text.split(QStringLiteral("\r\n")),
                 (QStringList{"@echo off", "echo 正在更新应用程序...", "timeout /t 2 /nobreak >nul",
                              "copy /Y \"" + new_app + "\" \"" + current + "\"",
                              "if exist \"" + new_app + "\" del \"" + new_app + "\"",
                              "echo 更新完成，正在重启应用程序...", "start \"\" \"" + current + "\"",
                              "if exist \"%~f0\" del \"%~f0\"", ""}));
        // A character GBK cannot hold makes the script unwritable rather than wrong.
        QCOMPARE(
            encode_update_script(true, update_script_lines(true, new_app, QStringLiteral("C:\\😀\\a.exe"))),
            std::nullopt);
        QCOMPARE(update_script_name(true), QStringLiteral("update.bat"));
        // The script path is quoted, and the whole command is quoted again after /d /c, giving
        // doubled quotes at each end.
        QCOMPARE(windows_handover_arguments(QStringLiteral("C:\\Program Files\\T\\update.bat")),
                 QStringLiteral("/d /c \"\"C:\\Program Files\\T\\update.bat\"\""));
    }

    // The Unix script uses LF line ends and is encoded as UTF-8, and each path is quoted for the
    // space it contains.
    void unix_update_script_bytes() {
        const QString new_app = QStringLiteral("/opt/my tools/Tunnelyard_Manager_new");
        const QString current = QStringLiteral("/opt/my tools/Tunnelyard_Manager");
        const std::optional<QByteArray> bytes =
            encode_update_script(false, update_script_lines(false, new_app, current));
        QVERIFY(bytes);
        // The exact bytes are compared: shebang, a two-second sleep, copy, chmod, removal of the
        // new file, a restart in the background, and finally removal of the script itself.
        QCOMPARE(*bytes,
                 QStringLiteral(
                     "#!/bin/bash\n"
                     "echo \"正在更新应用程序...\"\n"
                     "sleep 2\n"
                     "cp \"/opt/my tools/Tunnelyard_Manager_new\" \"/opt/my tools/Tunnelyard_Manager\"\n"
                     "chmod +x \"/opt/my tools/Tunnelyard_Manager\"\n"
                     "if [ -f \"/opt/my tools/Tunnelyard_Manager_new\" ]; then\n"
                     "    rm \"/opt/my tools/Tunnelyard_Manager_new\"\n"
                     "fi\n"
                     "echo \"更新完成，正在重启应用程序...\"\n"
                     "\"/opt/my tools/Tunnelyard_Manager\" &\n"
                     "rm \"$0\"\n")
                     .toUtf8());
        QVERIFY(!bytes->startsWith("\xef\xbb\xbf"));
        // The script name depends only on the Windows flag.
        QCOMPARE(update_script_name(false), QStringLiteral("update.sh"));
    }

    // The connected state shows a green label and a button that disconnects. The disconnected
    // state shows a red label and a button that connects.
    void status_texts() {
        QCOMPARE(connection_label_state(true).text, QStringLiteral("已连接"));
        QCOMPARE(connection_label_state(true).colour, QStringLiteral("green"));
        QCOMPARE(connection_label_state(false).text, QStringLiteral("未连接"));
        QCOMPARE(connection_label_state(false).colour, QStringLiteral("red"));
        QCOMPARE(connection_button_text(true), QStringLiteral("断开"));
        QCOMPARE(connection_button_text(false), QStringLiteral("连接"));
        // U+2713 and U+2717, one space either side.
        QCOMPARE(file_label_state(QStringLiteral("config_test02"), true).text.toUtf8(),
                 QByteArray("config_test02: \xe2\x9c\x93 \xe5\xad\x98\xe5\x9c\xa8"));
        // A missing file gets the cross mark, laid out the same way as the check mark in the line
        // above.
        QCOMPARE(file_label_state(QStringLiteral("kubevpn.exe"), false).text.toUtf8(),
                 QByteArray("kubevpn.exe: \xe2\x9c\x97 \xe7\xbc\xba\xe5\xa4\xb1"));
    }
};

QTEST_GUILESS_MAIN(PureLogicTest)
#include "test_pure_logic.moc"
