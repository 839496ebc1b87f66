// Stand-in for the kubevpn CLI (2.1-2.8, --lite connections) used by tests and the demo instead of the
// real tool, which needs a Kubernetes cluster. Connections persist in a state file so they outlive the
// calling process; fault knobs come from the environment and from a knob file that is re-read per run.
// Plain C++ and POSIX only so that it starts fast.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// All four files live in the folder from stateDir(). The lock file is separate from the state file
// because writeState replaces the state file by rename, and a lock held on the replaced inode
// would not guard the new one.
constexpr const char* kStateFileName = "kubevpn-standin.state";
constexpr const char* kLockFileName = "kubevpn-standin.lock";
constexpr const char* kKnobFileName = "kubevpn-standin.knobs";
constexpr const char* kLogFileName = "kubevpn-standin.log";
// Knob names are this prefix, an optional command word and a setting, for example
// KUBEVPN_STANDIN_STATUS_EXIT or KUBEVPN_STANDIN_DELAY_MS.
constexpr const char* kPrefix = "KUBEVPN_STANDIN_";

// ---------------------------------------------------------------------------------------------------------
// Output: unbuffered write() so nothing is lost on exit; optional CR LF line endings.

bool g_crlf = false;

// write may accept only part of the data or be interrupted, so the loop advances past what was
// written and retries on EINTR.
void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // Reader gone: drop output, the exit code must still be the intended one.
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

// Turns every LF not already preceded by CR into CR LF.
std::string toCrlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        // The i == 0 check keeps text[i - 1] in range. An existing CR LF is left alone, so
        // "a\r\nb\n" becomes "a\r\nb\r\n".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// Every output path except the raw invalid bytes goes through here, so crlf mode also changes
// error lines and knob-supplied stderr text.
void emit(int fd, std::string_view text) {
    if (g_crlf) {
        writeAll(fd, toCrlf(text));
    } else {
        writeAll(fd, text);
    }
}

void outLine(std::string_view line) {
    emit(STDOUT_FILENO, std::string(line) + "\n");
}

void errLine(std::string_view line) {
    emit(STDERR_FILENO, std::string(line) + "\n");
}

// ---------------------------------------------------------------------------------------------------------
// Small helpers.

std::string joinPath(const std::string& dir, const char* name) {
    // An empty folder yields the bare name, which is then resolved against the current working
    // directory.
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Trims spaces and tabs at the front, spaces, tabs and CR at the end, and a leading '+', which
// from_chars would reject. " +42\r" gives 42. "4x", an empty string and out-of-range values give
// nullopt, because end or ec is checked.
std::optional<long long> parseInt(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Escapes backslash, tab and newline as two-character sequences (log lines and state fields).
std::string escapeField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Decodes \n, \t and \\; any other backslash is kept as is.
std::string unescapeField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A trailing lone backslash, or a backslash before any other character such as "\x", is
        // copied unchanged.
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == 'n' || next == 't' || next == '\\') {
                out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Go-style error text, e.g. "no such file or directory".
std::string goErrno(int err) {
    // Only the first letter is lowered, so "No such file or directory" becomes "no such file or
    // directory".
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

void sleepMs(long long ms) {
    if (ms <= 0) return;
    // For example, 1500 ms becomes {1 s, 500000000 ns}. nanosleep stores the remaining time in
    // left, so a sleep cut short by a signal resumes for only the rest.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Terminal width of a UTF-8 cell, counted in code points like Go's tabwriter.
size_t cellWidth(std::string_view text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "错误" has six bytes
    // and width 2.
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void makeDirs(const std::string& path) {
    // Calls mkdir for each prefix ending before a '/', and for the whole path. Starting at 1 skips
    // the root, so "/a/b" makes "/a" then "/a/b". The results are not checked, so existing folders
    // do no harm.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') ::mkdir(path.substr(0, pos).c_str(), 0755);
    }
}

// ---------------------------------------------------------------------------------------------------------
// State folder and knobs.

std::string stateDir() {
    // A set but empty variable is ignored. Otherwise the state lives beside the executable, found
    // through /proc/self/exe, with "." when that link cannot be read.
    if (const char* env = std::getenv("KUBEVPN_STANDIN_STATE_DIR"); env != nullptr && *env != '\0') {
        return env;
    }
    std::string buffer(4096, '\0');
    // readlink does not write a terminator, so size-1 and the resize to n give the exact path.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return ".";
    buffer.resize(static_cast<size_t>(n));
    const size_t slash = buffer.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : buffer.substr(0, slash);
}

// Knob file entries win over the environment, so tests can change knobs without touching the shared
// process environment; an empty value in the file therefore switches an environment knob off.
class Knobs {
public:
    // A missing file leaves no entries. CR is stripped; blank lines, '#' lines and lines without
    // '=' are skipped. The key is trimmed, but the value is everything after the first '=',
    // unescaped and untrimmed: "  FOO = bar" gives key "FOO" and value " bar". A repeated key
    // keeps its last value.
    explicit Knobs(const std::string& dir) {
        std::ifstream in(joinPath(dir, kKnobFileName), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] == '#') continue;
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = line.substr(0, eq);
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
            key.erase(0, key.find_first_not_of(" \t"));
            if (key.empty()) continue;
            file_[key] = unescapeField(std::string_view(line).substr(eq + 1));
        }
    }

    std::optional<std::string> get(const std::string& key) const {
        if (const auto it = file_.find(key); it != file_.end()) return it->second;
        if (const char* env = std::getenv(key.c_str()); env != nullptr) return std::string(env);
        return std::nullopt;
    }

    // A value that is not an integer is treated like an absent knob, so "abc" as an exit knob runs
    // the real command.
    std::optional<long long> getInt(const std::string& key) const {
        const auto value = get(key);
        return value ? parseInt(*value) : std::nullopt;
    }

private:
    std::map<std::string, std::string> file_;
};

// ---------------------------------------------------------------------------------------------------------
// Invocation log: one line per run, a single O_APPEND write so concurrent runs never interleave.

void appendLog(const std::string& dir, const Knobs& knobs, int argc, char** argv) {
    std::string cwd(4096, '\0');
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        cwd = "?";
    } else {
        cwd.resize(std::strlen(cwd.c_str()));
    }
    // One line holds the escaped working directory, then a tab, then the escaped arguments joined
    // by tabs. With no arguments it is just the directory and a tab.
    std::string line = escapeField(cwd) + "\t";
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += '\t';
        line += escapeField(argv[i]);
    }
    line += '\n';

    std::vector<std::string> paths{joinPath(dir, kLogFileName)};
    // A non-empty extra log path adds a second copy of the line, for example a log file outside
    // the state folder.
    if (const auto extra = knobs.get("KUBEVPN_STANDIN_LOG"); extra && !extra->empty())
        paths.push_back(*extra);

    std::vector<std::pair<dev_t, ino_t>> written;
    for (const auto& path : paths) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        struct stat st {};
        const bool known = ::fstat(fd, &st) == 0;
        const auto id = std::make_pair(st.st_dev, st.st_ino);
        // Files are matched by device and inode, so an extra path that names the same file as the
        // default log gets the line once. When fstat fails the line is written anyway and not
        // recorded.
        if (!known || std::find(written.begin(), written.end(), id) == written.end()) {
            writeAll(fd, line);
            if (known) written.push_back(id);
        }
        ::close(fd);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Connection state, guarded by flock on a separate lock file and replaced atomically via rename.

struct Row {
    long long id = 0;
    std::string kubeconfig;
    std::string nameSpace;
    std::string status;  // "connected" or "disconnected", lower-case
};

// Holds a flock for its lifetime: LOCK_SH for readers and LOCK_EX for writers. ok() is false when
// the lock file cannot be opened or flock fails with anything but EINTR.
class StateLock {
public:
    StateLock(const std::string& dir, int operation) {
        fd_ = ::open(joinPath(dir, kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return;
        while (::flock(fd_, operation) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~StateLock() { release(); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Callers may release early, before writing output. A second release, or the destructor after
    // it, does nothing because fd_ is reset to -1.
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Tolerant reader: tests may write the file by hand; malformed lines are skipped.
std::vector<Row> readState(const std::string& dir) {
    // A missing file gives no rows. Lines are split on every tab. Lines with fewer than three
    // fields or a non-integer id are skipped, and a missing fourth field means "connected":
    // "7\t/k\tns" becomes id 7, connected. Status is lowercased so hand-written "Connected"
    // matches.
    std::vector<Row> rows;
    std::ifstream in(joinPath(dir, kStateFileName), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (fields.size() < 3) continue;
        const auto id = parseInt(fields[0]);
        if (!id) continue;
        Row row;
        row.id = *id;
        row.kubeconfig = unescapeField(fields[1]);
        row.nameSpace = unescapeField(fields[2]);
        row.status = fields.size() > 3 ? lowerAscii(fields[3]) : "connected";
        rows.push_back(std::move(row));
    }
    return rows;
}

// Must be called while holding LOCK_EX. Writes the whole table to a temporary file and renames it
// over the target, so a reader sees the old file or the new one, never a partly written one.
// Errors come out Go-style, for example "open <temp>: permission denied".
bool writeState(const std::string& dir, const std::vector<Row>& rows, std::string& error) {
    std::string content;
    for (const auto& row : rows) {
        content += std::to_string(row.id) + "\t" + escapeField(row.kubeconfig) + "\t" +
                   escapeField(row.nameSpace) + "\t" + row.status + "\n";
    }
    const std::string target = joinPath(dir, kStateFileName);
    // The pid in the name keeps two processes from writing the same temporary file.
    const std::string temp = target + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "open " + temp + ": " + goErrno(errno);
        return false;
    }
    std::string_view rest = content;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "write " + temp + ": " + goErrno(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
    // rename within one folder replaces the target in a single step. On failure the temporary file
    // is removed and the old state stays.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = "rename " + temp + " " + target + ": " + goErrno(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Flag parsing in the style of cobra/pflag, including its error texts.

struct FlagDefinition {
    std::string name;
    char shorthand = 0;
    bool isBool = false;
};

struct ParsedArgs {
    std::map<std::string, std::string> flags;
    std::vector<std::string> positional;
};

// "--" makes all later arguments positional, and a bare "-" or any word without a leading dash is
// positional too. The last definition that matches a name or shorthand wins. A repeated flag keeps
// its last value.
std::optional<ParsedArgs> parseFlags(const std::vector<std::string>& args,
                                     const std::vector<FlagDefinition>& definitions, std::string& error) {
    ParsedArgs parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            parsed.positional.insert(parsed.positional.end(), args.begin() + static_cast<long>(i) + 1,
                                     args.end());
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        const FlagDefinition* flag = nullptr;
        std::optional<std::string> inlineValue;
        if (arg[1] == '-') {
            std::string name = arg.substr(2);
            if (const size_t eq = name.find('='); eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name.resize(eq);
            }
            for (const auto& s : definitions) {
                if (s.name == name) flag = &s;
            }
            if (flag == nullptr) {
                error = "unknown flag: --" + name;
                return std::nullopt;
            }
        } else {
            for (const auto& s : definitions) {
                if (s.shorthand != 0 && s.shorthand == arg[1]) flag = &s;
            }
            if (flag == nullptr) {
                error = std::string("unknown shorthand flag: '") + arg[1] + "' in " + arg;
                return std::nullopt;
            }
            // Short flags take an attached value: "-ntest" and "-n=test" both give "test".
            if (arg.size() > 2) inlineValue = arg.substr(arg[2] == '=' ? 3 : 2);
        }
        // A bool flag never takes the next argument, so "--lite false" sets lite to true and
        // leaves "false" as a positional. Only the inline forms true, false, 1 and 0 are accepted,
        // and "--lite=yes" fails.
        if (flag->isBool) {
            const std::string value = inlineValue.value_or("true");
            if (value != "true" && value != "false" && value != "1" && value != "0") {
                error = "invalid argument \"" + value + "\" for \"--" + flag->name +
                        "\" flag: strconv.ParseBool: parsing \"" + value + "\": invalid syntax";
                return std::nullopt;
            }
            parsed.flags[flag->name] = (value == "true" || value == "1") ? "true" : "false";
        } else if (inlineValue) {
            parsed.flags[flag->name] = *inlineValue;
        } else if (i + 1 < args.size()) {
            // The next argument is taken even if it starts with a dash, so "--namespace --lite"
            // sets namespace to "--lite".
            parsed.flags[flag->name] = args[++i];
        } else {
            error = "flag needs an argument: --" + flag->name;
            return std::nullopt;
        }
    }
    return parsed;
}

// ---------------------------------------------------------------------------------------------------------
// Commands.

int runConnect(const std::vector<std::string>& args, const std::string& dir, const Knobs& knobs) {
    std::string error;
    const auto parsed =
        parseFlags(args, {{"kubeconfig", 0, false}, {"namespace", 'n', false}, {"lite", 0, true}}, error);
    if (!parsed) {
        errLine("Error: " + error);
        return 1;
    }
    if (!parsed->positional.empty()) {
        errLine("Error: unknown command \"" + parsed->positional.front() + "\" for \"kubevpn connect\"");
        return 1;
    }
    std::vector<std::string> missing;
    for (const char* name : {"kubeconfig", "namespace", "lite"}) {
        const auto it = parsed->flags.find(name);
        // lite must be present and true, so "--lite=false" is reported as missing.
        if (it == parsed->flags.end() || (std::string_view(name) == "lite" && it->second != "true")) {
            missing.push_back(std::string("\"") + name + "\"");
        }
    }
    if (!missing.empty()) {
        std::string list;
        // With nothing given the message is: required flag(s) "kubeconfig", "namespace", "lite"
        // not set.
        for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
        errLine("Error: required flag(s) " + list + " not set");
        return 1;
    }
    const std::string kubeconfig = parsed->flags.at("kubeconfig");
    const std::string nameSpace = parsed->flags.at("namespace");

    // The file is only opened to imitate the tool's open error. Its content is never read.
    const int probe = ::open(kubeconfig.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
        errLine("Error: open " + kubeconfig + ": " + goErrno(errno));
        return 1;
    }
    ::close(probe);

    // The knob is compared without regard to case; any value other than "disconnected", or none,
    // stores the row as connected.
    const std::string result =
        lowerAscii(knobs.get("KUBEVPN_STANDIN_CONNECT_RESULT").value_or("")) == "disconnected"
            ? "disconnected"
            : "connected";
    {
        StateLock lock(dir, LOCK_EX);
        if (!lock.ok()) {
            errLine("Error: lock " + joinPath(dir, kLockFileName) + ": " + goErrno(errno));
            return 1;
        }
        auto rows = readState(dir);
        // Rows are keyed by kubeconfig. Connecting again only updates the status and keeps the old
        // id and the first namespace.
        auto existing =
            std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.kubeconfig == kubeconfig; });
        if (existing != rows.end()) {
            existing->status = result;
        } else {
            long long next = 0;
            // The new id is one above the highest existing id, or 0 for an empty table: ids 0 and
            // 4 give 5.
            for (const auto& r : rows) next = std::max(next, r.id + 1);
            rows.push_back(Row{next, kubeconfig, nameSpace, result});
        }
        if (!writeState(dir, rows, error)) {
            errLine("Error: " + error);
            return 1;
        }
    }  // Lock released here, before any daemon child could inherit it.

    outLine("Starting connect");
    outLine("Got network cidr from cache");
    outLine("Use exist traffic manager");
    outLine("Forwarding port...");
    outLine("Connected tunnel");
    outLine("Adding route...");
    outLine("Configured DNS service");
    outLine("+----------------------------------------------------------+");
    outLine("| Now you can access resources in the kubernetes cluster ! |");
    outLine("+----------------------------------------------------------+");

    // Imitates the real tool's background daemons, which keep the caller's pipes open.
    if (const auto seconds = knobs.getInt("KUBEVPN_STANDIN_DAEMON_SECONDS"); seconds && *seconds > 0) {
        // The child starts a new session and takes /dev/null as stdin, but it keeps the inherited
        // stdout and stderr for the whole sleep, then leaves with _exit. The parent neither waits
        // for it nor checks a failed fork; it returns 0 either way.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            const int devNull = ::open("/dev/null", O_RDONLY);
            if (devNull >= 0) {
                ::dup2(devNull, STDIN_FILENO);
                if (devNull != STDIN_FILENO) ::close(devNull);
            }
            sleepMs(*seconds * 1000);
            ::_exit(0);
        }
    }
    return 0;
}

// Accepts no flags and no positionals. Rows are read under a shared lock, which is released before
// the table is formatted.
int runStatus(const std::vector<std::string>& args, const std::string& dir, const Knobs& knobs) {
    std::string error;
    const auto parsed = parseFlags(args, {}, error);
    if (!parsed) {
        errLine("Error: " + error);
        return 1;
    }
    if (!parsed->positional.empty()) {
        errLine("Error: unknown command \"" + parsed->positional.front() + "\" for \"kubevpn status\"");
        return 1;
    }

    std::vector<Row> rows;
    {
        StateLock lock(dir, LOCK_SH);
        rows = readState(dir);
    }
    // Only the value "lower" (any case) keeps statuses lowercase. The default gives "Connected"
    // and "Disconnected".
    const bool lower = lowerAscii(knobs.get("KUBEVPN_STANDIN_STATUS_CASE").value_or("title")) == "lower";

    std::vector<std::vector<std::string>> table;
    table.push_back({"ID", "Mode", "Cluster", "Kubeconfig", "Namespace", "Status", "Netif"});
    for (const auto& row : rows) {
        std::string status = row.status;
        if (!lower && (status == "connected" || status == "disconnected")) {
            status[0] = static_cast<char>(status[0] - 'a' + 'A');
        }
        // The interface name comes from the id, so row 2 shows utun2.
        table.push_back({std::to_string(row.id), "lite", "kubernetes", row.kubeconfig, row.nameSpace, status,
                         "utun" + std::to_string(row.id)});
    }

    // Same layout as kubectl's tab writer used by kubevpn: padding 3, minimum cell width 6.
    const size_t columns = table.front().size();
    // Each column but the last is as wide as its widest cell plus 3, and at least 6. The last
    // column gets no padding. The "ID" column with ids 0 and 1 has width max(5, 4) = 5, raised to
    // 6, so the line starts with "ID" and four spaces.
    std::vector<size_t> widths(columns, 0);
    for (const auto& cells : table) {
        for (size_t c = 0; c + 1 < columns; ++c) widths[c] = std::max(widths[c], cellWidth(cells[c]) + 3);
    }
    for (auto& w : widths) w = std::max<size_t>(w, 6);

    std::string text;
    for (const auto& cells : table) {
        for (size_t c = 0; c < columns; ++c) {
            text += cells[c];
            if (c + 1 < columns) text.append(widths[c] - cellWidth(cells[c]), ' ');
        }
        text += '\n';
    }
    emit(STDOUT_FILENO, text);
    return 0;
}

// --all takes no positionals; otherwise exactly one integer id is required. An unknown id removes
// nothing, leaves the file untouched, and still prints "Disconnect completed" with exit code 0.
int runDisconnect(const std::vector<std::string>& args, const std::string& dir) {
    std::string error;
    const auto parsed = parseFlags(args, {{"all", 0, true}}, error);
    if (!parsed) {
        errLine("Error: " + error);
        return 1;
    }
    const bool all = parsed->flags.count("all") != 0 && parsed->flags.at("all") == "true";
    std::optional<long long> id;
    if (all) {
        if (!parsed->positional.empty()) {
            errLine("Error: accepts 0 arg(s) with --all, received " +
                    std::to_string(parsed->positional.size()));
            return 1;
        }
    } else {
        if (parsed->positional.size() != 1) {
            errLine("Error: accepts 1 arg(s), received " + std::to_string(parsed->positional.size()));
            return 1;
        }
        id = parseInt(parsed->positional.front());
        if (!id) {
            errLine("Error: strconv.ParseInt: parsing \"" + parsed->positional.front() +
                    "\": invalid syntax");
            return 1;
        }
    }

    StateLock lock(dir, LOCK_EX);
    if (!lock.ok()) {
        errLine("Error: lock " + joinPath(dir, kLockFileName) + ": " + goErrno(errno));
        return 1;
    }
    auto rows = readState(dir);
    const size_t before = rows.size();
    if (all) {
        rows.clear();
    } else {
        std::erase_if(rows, [&](const Row& r) { return r.id == *id; });
    }
    // The file is rewritten only when rows were removed, so a disconnect with no match does not
    // touch it.
    if (rows.size() != before && !writeState(dir, rows, error)) {
        errLine("Error: " + error);
        return 1;
    }
    // The lock is released before printing, so a slow reader on stdout does not hold up other
    // runs.
    lock.release();
    outLine("Disconnect completed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe must not turn into a SIGPIPE death: exit codes have to match the knobs exactly.
    std::signal(SIGPIPE, SIG_IGN);

    // Logging comes before any knob takes effect, so hanging runs, runs with an exit knob and
    // unknown commands still leave a log line.
    const std::string dir = stateDir();
    makeDirs(dir);
    const Knobs knobs(dir);
    appendLog(dir, knobs, argc, argv);

    const std::string command = argc > 1 ? argv[1] : "";
    // std::min keeps the start within argv when no command was given.
    std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);

    std::string knobCommand;
    if (command == "connect") {
        knobCommand = "CONNECT";
    } else if (command == "status") {
        knobCommand = "STATUS";
    } else if (command == "disconnect") {
        // This pre-scan only picks the knob prefix. "--all=false" and "--all=0" count as a plain
        // disconnect, and parseFlags later parses the arguments in full.
        const bool all = std::find_if(args.begin(), args.end(), [](const std::string& a) {
                             return a == "--all" || a == "--all=true" || a == "--all=1";
                         }) != args.end();
        knobCommand = all ? "DISCONNECT_ALL" : "DISCONNECT";
    }
    const std::string cmdPrefix = std::string(kPrefix) + knobCommand + "_";

    {
        std::optional<long long> delay;
        // A per-command delay replaces the global one: STATUS_DELAY_MS=300 with DELAY_MS=50 waits
        // 300 ms. An unknown command only uses the global delay.
        if (!knobCommand.empty()) delay = knobs.getInt(cmdPrefix + "DELAY_MS");
        if (!delay) delay = knobs.getInt("KUBEVPN_STANDIN_DELAY_MS");
        if (delay) sleepMs(*delay);
    }
    if (!knobCommand.empty() && knobs.getInt(cmdPrefix + "HANG").value_or(0) != 0) {
        // pause returns after any signal that is handled, so the loop keeps the process alive
        // until a signal ends it.
        for (;;) ::pause();
    }

    std::string outputMode = knobs.get("KUBEVPN_STANDIN_OUTPUT").value_or("");
    bool invalidUtf8 = false;
    // Tokens are separated by commas and compared without regard to case, so "CRLF,invalid-utf8"
    // sets both. The <= bound treats an empty value as one empty token.
    for (size_t start = 0; start <= outputMode.size();) {
        size_t end = outputMode.find(',', start);
        if (end == std::string::npos) end = outputMode.size();
        const std::string token = lowerAscii(outputMode.substr(start, end - start));
        if (token == "crlf") g_crlf = true;
        if (token == "invalid-utf8") invalidUtf8 = true;
        start = end + 1;
    }

    // This check comes after the delay and the output mode, so an unknown command still waits and
    // its error line follows crlf mode.
    if (knobCommand.empty()) {
        errLine("Error: unknown command \"" + command + "\"");
        return 1;
    }

    // The stderr text is written before the exit check so both knobs can combine. An exit knob
    // returns before the real command, so the state file is left unchanged.
    if (const auto text = knobs.get(cmdPrefix + "STDERR"); text && !text->empty()) emit(STDERR_FILENO, *text);
    if (const auto code = knobs.getInt(cmdPrefix + "EXIT")) return static_cast<int>(*code);

    // writeAll is used instead of emit so that crlf mode cannot change these bytes. They come
    // before the command's own output.
    if (invalidUtf8) writeAll(STDOUT_FILENO, "\xff\xfe\x80");

    if (command == "connect") return runConnect(args, dir, knobs);
    if (command == "status") return runStatus(args, dir, knobs);
    // Only disconnect can reach this line, because an empty knobCommand has already returned.
    return runDisconnect(args, dir);
}
