// needs: tw_ui tw_features_queryerrorcode
// The tool windows with inputs of every size, driven as a user drives them: the converter and the
// regular-expression tester with 50 kB, 1 MB and 10 MB of ordinary lines and with one unbroken
// line of 2 MB, pasted (Ctrl+V) from another program's clipboard and then typed into (five
// keystrokes at the end of the text); the error-code window given a page of 168,350 rows (50 MB),
// then a keystroke in its code field.
//
// Everything runs on a private X server (Xvfb, with openbox when it is there); the keys go through
// XTEST (xdotool); the clipboard is held by a second process, as a user's would be. Each case runs
// in a fresh process of its own. Figures per case:
//   stall_ms  the longest the window's event loop was held at once (a 1 ms timer noting how late it
//             fired), from the key until the result is on screen: the first keystroke and the
//             worst of the others, and the paste;
//   done_ms   from the key until the result was on screen (output or highlights built and shown);
//   rss_MB    the process's peak resident memory, and its growth over the window at rest before
//             the input came, against the input's size (x_input);
//   load      the machine's one-minute load average when the case started.
//
//   bench_large_inputs [case...]     cases: convert:50k convert:1M convert:10M convert:line2M (the
//                                    converter's first function, whose codes are about 4.4 times
//                                    the text), lower:10M (lower case: an output the size of the
//                                    input), the same sizes with regex:, errors; all when none
//                                    is named; separator:10k (and other sizes): the codes of a
//                                    pasted text, then a separator of 32,767 characters pasted,
//                                    then Select All and Copy in the output (not among all).
#include "ProcStatus.h"
#include "base/Executor.h"
#include "base/Memory.h"
#include "features/queryerrorcode/QueryErrorCodeFeature.h"
#include "features/texttools/RegexTesterFeature.h"
#include "features/texttools/TextConvertFeature.h"
#include "platform_qt/QtScheduler.h"
#include "store/Store.h"
#include "ui/queryerrorcode/QueryErrorCodeView.h"
#include "ui/texttools/RegexTesterView.h"
#include "ui/texttools/TextConvertView.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace tc = tw::textconvert;
namespace rt = tw::regextester;
namespace qec = tw::queryerrorcode;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// Lines of prose with a few characters beyond ASCII.
std::string prose(std::size_t bytes) {
    static const std::string line = "The quick brown fox jumps over the lazy dog \xe2\x80\x94 na\xc3\xafve "
                                    "caf\xc3\xa9 \xf0\x9f\x98\x80 and then some more words\n";
    std::string out;
    out.reserve(bytes + line.size());
    while (out.size() < bytes)
        out += line;
    out.resize(bytes);
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
        out.pop_back(); // no character cut in two at the end
    return out;
}

std::string unbroken(std::size_t bytes) {
    std::string out;
    out.reserve(bytes);
    while (out.size() < bytes)
        out += "abcdefghijklmnopqrstuvwxyz0123456789";
    out.resize(bytes);
    return out;
}

std::string inputFor(const std::string &shape) {
    if (shape == "50k")
        return prose(50'000);
    if (shape == "1M")
        return prose(1'000'000);
    if (shape == "10M")
        return prose(10'000'000);
    return unbroken(2'000'000);
}

// A results page of `rows` rows, as the error-code site serves it.
std::string errorPage(int rows) {
    std::string page = "<html><body><table>\n<tbody>\n";
    page.reserve(static_cast<std::size_t>(rows) * 320);
    for (int i = 0; i < rows; ++i) {
        page += "<tr>\n<td>\n\t<span class=\"platform-mac\"></span>\n\t<span class=\"platform-ios\"></span>\n"
                "<td>\n\t<span class=\"ec-framework\">Foundation</span>\n"
                "\t<span class=\"ec-header_file\">FoundationErrors.h</span><br/>\n<td>\n"
                "\t<span class=\"value-symbol\">NSFileError";
        page += std::to_string(i);
        page += "</span><br/>\n\t<span class=\"value-number\">";
        page += std::to_string(i);
        page += "</span>\n<td>\n\t<span class=\"ec-description\">The file could not be read: ";
        page += std::to_string(i);
        page += "</span>\n</tr>\n";
    }
    page += "</tbody>\n</table></body></html>\n";
    return page;
}

// Notes how late a 1 ms timer fires: the longest the event loop was held since the last reset.
class StallMeter : public QObject {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const auto now = Clock::now();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_last = Clock::now();
        m_timer.start();
    }
    void reset() {
        m_longest = {};
        m_last = Clock::now();
    }
    double longestMs() const { return std::max(0.0, ms(m_longest) - 1.0); }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    Clock::duration m_longest{};
};

// Runs the event loop until `done` holds (checked between turns) and a few turns pass with nothing
// to do, so that the last paint is in. False after two minutes.
bool runUntil(const std::function<bool()> &done, Clock::duration limit = std::chrono::minutes(2)) {
    auto *dispatcher = QAbstractEventDispatcher::instance();
    const auto deadline = Clock::now() + limit;
    int quiet = 0;
    while (Clock::now() < deadline) {
        const bool busy = dispatcher->processEvents(QEventLoop::AllEvents);
        if (!done()) {
            quiet = 0;
            if (!busy)
                dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
            continue;
        }
        if (!busy && ++quiet > 3)
            return true;
        if (busy)
            quiet = 0;
    }
    return false;
}

// Sends keys through a small helper process made at the start: a process of hundreds of
// megabytes that forks for each key would time its own fork.
int g_keyer = -1;

void startKeyer() {
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    if (::fork() == 0) {
        ::close(fds[1]);
        FILE *in = ::fdopen(fds[0], "r");
        char line[256];
        while (in && std::fgets(line, sizeof line, in)) {
            const std::string command = std::string("xdotool ") + line;
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "xdotool failed: %s", line);
        }
        ::_exit(0);
    }
    ::close(fds[0]);
    g_keyer = fds[1];
}

void xdotool(const QStringList &arguments) {
    // Handed over, not awaited: the window's event loop runs meanwhile.
    const std::string line = arguments.join(' ').toStdString() + "\n";
    if (::write(g_keyer, line.data(), line.size()) < 0)
        std::perror("keyer");
}

void showAndFocus(QWidget &window, QWidget *focus) {
    window.resize(1000, 760);
    window.show();
    runUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
    const QString id = QString::number(window.winId());
    QProcess::execute("xdotool", {"windowactivate", "--sync", id});
    window.activateWindow();
    focus->setFocus();
    runUntil([&] { return focus->hasFocus() && window.isActiveWindow(); });
}

struct Figures {
    std::ostringstream out;
    void add(const std::string &name, double value) { out << ' ' << name << '=' << value; }
};

// Puts `text` on the clipboard from a process of its own and waits until it is there.
QProcess *holdClipboard(const std::string &text, const char *self) {
    const std::string file = "/tmp/bench_large_inputs_clip." + std::to_string(::getpid());
    std::ofstream(file, std::ios::binary) << text;
    auto *holder = new QProcess;
    holder->start(self, {"--clipboard", QString::fromStdString(file)});
    holder->waitForReadyRead(60000);
    std::remove(file.c_str());
    return holder;
}

// FNV-1a over bytes, carried on from `hash`: the same for a text read whole or in pieces.
std::uint64_t fnv(std::string_view bytes, std::uint64_t hash = 1469598103934665603ULL) {
    for (const char c : bytes)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return hash;
}

// Pastes, then types five keys at the end, in a text tool whose editor is `editor`; `settled`
// tells when the result of what the editor holds now is on screen.
void pasteAndType(Figures &figures, StallMeter &meter, tw::ui::ToolTextEditor *editor,
                  const std::function<bool()> &settled, std::string input, const char *self) {
    QProcess *holder = holdClipboard(input, self);
    // The clipboard holds the text now; this process keeps only what it needs to check the result
    // (a user's window holds no second copy of what they paste).
    const std::size_t inputSize = input.size();
    const std::uint64_t inputHash = fnv(input);
    std::string().swap(input);
    runUntil(settled);
    const long rest = tw::bench::statusKB("VmRSS:");

    // Whether the editor's text changed, told by its signal: a reference to the text before would
    // keep megabytes alive that the window itself lets go.
    bool edited = false;
    const QMetaObject::Connection watch =
        QObject::connect(editor, &tw::ui::ToolTextEditor::edited, editor, [&] { edited = true; });
    meter.reset();
    auto started = Clock::now();
    xdotool({"key", "ctrl+v"});
    const bool pasted = runUntil([&] { return edited && settled(); });
    figures.add("paste_stall_ms", meter.longestMs());
    figures.add("paste_done_ms", pasted ? ms(Clock::now() - started) : -1);
    holder->kill();
    holder->waitForFinished();
    delete holder;

    double worst = 0, worstDone = 0;
    for (int i = 0; i < 5; ++i) {
        runUntil(settled);
        edited = false;
        meter.reset();
        started = Clock::now();
        xdotool({"key", "a"});
        const bool typed = runUntil([&] { return edited && settled(); });
        const double done = typed ? ms(Clock::now() - started) : -1;
        if (i == 0) {
            figures.add("key1_stall_ms", meter.longestMs());
            figures.add("key1_done_ms", done);
        } else {
            worst = std::max(worst, meter.longestMs());
            worstDone = std::max(worstDone, done);
        }
    }
    QObject::disconnect(watch);
    figures.add("keys_stall_ms", worst);
    figures.add("keys_done_ms", worstDone);
    // Read as the editor holds it, in pieces: joining it here would add to the peak what the window
    // never holds.
    const tw::SharedText shown = editor->text();
    std::string typed; // the bytes after the pasted ones
    std::uint64_t hash = fnv({});
    std::size_t at = 0;
    const tw::SharedText::Pieces whole{
        {shown.isMade() ? std::string_view(shown.str()) : std::string_view(), {}}};
    for (const tw::SharedText::Piece &piece : shown.isMade() ? whole : shown.pieces()) {
        const std::string made = piece.make ? piece.make() : std::string();
        const std::string_view text = piece.make ? std::string_view(made) : piece.text;
        const std::size_t inside = at < inputSize ? std::min(text.size(), inputSize - at) : 0;
        hash = fnv(text.substr(0, inside), hash);
        typed.append(text.substr(inside));
        at += text.size();
    }
    figures.add("text_ok", at == inputSize + 5 && typed == "aaaaa" && hash == inputHash ? 1 : 0);
    figures.add("rest_MB", static_cast<double>(rest) / 1024);
}

// The converter's codes of a pasted text of `shape` bytes, then a separator of 32,767 characters
// (the longest the field takes) pasted into the separator field, then Select All and Copy in the
// output: how long the window is held at each step and what the process holds at its peak.
void pasteSeparatorAndCopy(Figures &figures, StallMeter &meter, tw::ui::TextConvertView &view,
                           const std::function<const tc::State &()> &state,
                           const std::function<bool()> &settled, const std::string &shape, const char *self) {
    const std::size_t bytes = static_cast<std::size_t>(std::stod(shape.substr(0, shape.size() - 1)) *
                                                       (shape.back() == 'M' ? 1e6 : 1e3));
    QProcess *holder = holdClipboard(prose(bytes), self);
    xdotool({"key", "ctrl+v"});
    runUntil([&] { return state().input.sizeHint() > 0 && settled(); });
    holder->kill();
    holder->waitForFinished();
    delete holder;
    figures.add("rest_MB", static_cast<double>(tw::bench::statusKB("VmRSS:")) / 1024);

    holder = holdClipboard(std::string(32767, '-'), self);
    view.separatorField()->setFocus();
    runUntil([&] { return view.separatorField()->hasFocus(); });
    meter.reset();
    auto started = Clock::now();
    xdotool({"key", "ctrl+v"});
    const bool done = runUntil([&] { return state().useSeparator.size() == 32767 && settled(); });
    figures.add("separator_stall_ms", meter.longestMs());
    figures.add("separator_done_ms", done ? ms(Clock::now() - started) : -1);
    figures.add("output_MB", static_cast<double>(state().output.sizeHint()) / 1e6);
    figures.add("separator_rss_MB", static_cast<double>(tw::bench::statusKB("VmRSS:")) / 1024);
    holder->kill();
    holder->waitForFinished();
    delete holder;

    view.outputEditor()->setFocus();
    runUntil([&] { return view.outputEditor()->hasFocus(); });
    meter.reset();
    started = Clock::now();
    xdotool({"key", "ctrl+a"});
    xdotool({"key", "ctrl+c"});
    runUntil([&] { return view.outputEditor()->hasSelection(); });
    runUntil([] { return false; }, std::chrono::seconds(2)); // the copy, and what follows it
    figures.add("copy_stall_ms", meter.longestMs());
    figures.add("selected_units", static_cast<double>(view.outputEditor()->selectionEnd()));
    figures.add("clipboard_MB", static_cast<double>(QGuiApplication::clipboard()->text().size()) * 2 / 1e6);
}

int runConvert(const std::string &shape, bool lower, bool separator, const char *self) {
    tw::QtScheduler scheduler;
    tw::ThreadPool pool;
    tc::State initial;
    initial.input = "";
    if (lower)
        initial.selectedFunction = tc::Function::lowerCase;
    auto runtime = tw::Runtime<tc::State, tc::Action>::make(
        initial, [](tc::State &s, const tc::Action &a) { return tc::reduce(s, a); }, scheduler, pool);
    tw::ThreadPool viewPool(4, std::chrono::seconds(10), "tw-view-build");
    tw::ui::TextConvertView view(tw::Store<tc::State, tc::Action>::root(runtime),
                                 tw::ui::ViewWork{viewPool, scheduler});
    StallMeter meter;
    showAndFocus(view, view.inputEditor());
    const auto settled = [&] {
        const auto &s = runtime->state();
        return runtime->runningJobs() == 0 && s.input.sameAs(view.inputEditor()->text()) &&
               view.outputEditor()->content().sameAs(s.output) && !view.outputEditor()->isBuilding();
    };
    Figures figures;
    if (separator) {
        pasteSeparatorAndCopy(
            figures, meter, view, [&]() -> const tc::State & { return runtime->state(); }, settled, shape,
            self);
    } else {
        pasteAndType(figures, meter, view.inputEditor(), settled, inputFor(shape), self);
        figures.add("output_MB", static_cast<double>(runtime->state().output.sizeHint()) / 1e6);
    }
    std::cout << "RESULT" << figures.out.str() << std::endl;
    return 0;
}

int runRegex(const std::string &shape, const char *self) {
    tw::QtScheduler scheduler;
    tw::ThreadPool pool;
    rt::State initial;
    initial.regex = shape == "line2M" ? "xyz0" : "fox";
    initial.text = "";
    auto runtime = tw::Runtime<rt::State, rt::Action>::make(
        initial, [](rt::State &s, const rt::Action &a) { return rt::reduce(s, a); }, scheduler, pool);
    tw::ThreadPool viewPool(4, std::chrono::seconds(10), "tw-view-build");
    tw::ui::RegexTesterView view(tw::Store<rt::State, rt::Action>::root(runtime),
                                 tw::ui::ViewWork{viewPool, scheduler});
    StallMeter meter;
    showAndFocus(view, view.targetEditor());
    const auto settled = [&] {
        const auto &s = runtime->state();
        return runtime->runningJobs() == 0 && s.text.sameAs(view.targetEditor()->text()) &&
               s.result.text.sameAs(s.text) && !view.resultView()->isBuilding();
    };
    Figures figures;
    pasteAndType(figures, meter, view.targetEditor(), settled, inputFor(shape), self);
    figures.add("matches", static_cast<double>(runtime->state().resultCount));
    std::cout << "RESULT" << figures.out.str() << std::endl;
    return 0;
}

// The page arrives (its body handed to the feature, as the request does); the rows are parsed off
// the window's thread; "first rows" is when the table has painted them.
int runErrors() {
    tw::QtScheduler scheduler;
    tw::ThreadPool pool;
    qec::State initial;
    initial.lastQueryCode = "-1";
    initial.queryCode = "-1";
    qec::Deps deps;
    auto runtime = tw::Runtime<qec::State, qec::Action>::make(
        initial, [&](qec::State &s, const qec::Action &a) { return qec::reduce(s, a, deps); }, scheduler,
        pool);
    tw::ui::QueryErrorCodeView view(tw::Store<qec::State, qec::Action>::root(runtime),
                                    "https://errors.example");
    StallMeter meter;
    showAndFocus(view, view.codeField());
    runUntil([] { return true; });
    const long rest = tw::bench::statusKB("VmRSS:");
    constexpr int kRows = 168'350;
    std::string page = errorPage(kRows);
    const double pageMB = static_cast<double>(page.size()) / 1e6;

    struct PaintWatch : QObject {
        Clock::time_point painted{};
        bool armed = false;
        bool eventFilter(QObject *, QEvent *event) override {
            if (armed && event->type() == QEvent::Paint)
                painted = Clock::now();
            return false;
        }
    } watch;
    view.table()->viewport()->installEventFilter(&watch);

    Figures figures;
    Clock::time_point rowsArrived{};
    auto observation = runtime->observe([&] {
        if (rowsArrived == Clock::time_point{} && !runtime->state().rows.empty()) {
            rowsArrived = Clock::now();
            watch.armed = true;
        }
    });
    meter.reset();
    const auto started = Clock::now();
    runtime->send(qec::upd::Parse{"-1", std::move(page)});
    const bool shown = runUntil([&] {
        return watch.painted != Clock::time_point{} && view.rowCount() > 0 && !runtime->state().querying;
    });
    figures.add("page_MB", pageMB);
    figures.add("rows", static_cast<double>(runtime->state().rows.size()));
    figures.add("parse_to_first_rows_ms", shown ? ms(watch.painted - started) : -1);
    figures.add("rows_to_first_rows_ms", shown ? ms(watch.painted - rowsArrived) : -1);
    figures.add("stall_ms", meter.longestMs());

    // A keystroke in the code field with the rows shown.
    meter.reset();
    const auto typed = Clock::now();
    xdotool({"key", "2"});
    const bool done = runUntil([&] { return runtime->state().queryCode == "-12"; });
    figures.add("key_stall_ms", meter.longestMs());
    figures.add("key_done_ms", done ? ms(Clock::now() - typed) : -1);
    figures.add("rest_MB", static_cast<double>(rest) / 1024);
    std::cout << "RESULT" << figures.out.str() << std::endl;
    return 0;
}

// Holds `file`'s text on the clipboard until it is ended.
int holdClipboardFrom(const char *file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return 1;
    QGuiApplication::clipboard()->setText(QString::fromUtf8(in.readAll()));
    std::cout << "ready" << std::endl;
    return QApplication::exec();
}

// The driver: a private X server, then each case in a process of its own.
pid_t spawn(const std::vector<std::string> &command, int outFd = -1) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (outFd >= 0) {
            ::dup2(outFd, 1);
            ::close(outFd);
        }
        std::vector<char *> argv;
        for (const auto &a : command)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int drive(int argc, char **argv) {
    int fds[2];
    if (::pipe(fds) != 0)
        return 1;
    const pid_t xvfb = ::fork();
    if (xvfb == 0) {
        ::dup2(fds[1], 3);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                 static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char display[32] = {};
    const ssize_t got = ::read(fds[0], display, sizeof display - 1);
    ::close(fds[0]);
    if (got <= 0) {
        std::cerr << "Xvfb did not start\n";
        return 1;
    }
    std::string name = ":" + std::string(display, static_cast<std::size_t>(got));
    name.erase(name.find_last_not_of("\n") + 1);
    ::setenv("DISPLAY", name.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    const pid_t wm = spawn({"sh", "-c", "command -v openbox >/dev/null && exec openbox >/dev/null 2>&1"});
    ::usleep(500'000);

    std::vector<std::string> cases;
    for (int i = 1; i < argc; ++i)
        cases.emplace_back(argv[i]);
    if (cases.empty())
        cases = {"convert:50k", "convert:1M", "convert:10M", "convert:line2M", "lower:10M",
                 "regex:50k",   "regex:1M",   "regex:10M",   "regex:line2M",   "errors"};
    for (const auto &c : cases) {
        const std::string load = loadAverage();
        int out[2];
        if (::pipe(out) != 0)
            return 1;
        const pid_t child = spawn({argv[0], "--case", c}, out[1]);
        ::close(out[1]);
        std::string printed;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
            printed.append(buffer, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        struct rusage usage {};
        ::wait4(child, &status, 0, &usage);
        const auto at = printed.find("RESULT");
        std::string figures = at == std::string::npos ? " failed" : printed.substr(at + 6);
        figures.erase(figures.find_last_not_of("\n") + 1);
        const double peak = static_cast<double>(usage.ru_maxrss) / 1024;
        std::size_t inputBytes = 0;
        if (c.rfind("errors", 0) != 0 && c.rfind("separator", 0) != 0)
            inputBytes = inputFor(c.substr(c.find(':') + 1)).size();
        std::ostringstream line;
        line << c << ": load=" << load << figures << " peak_rss_MB=" << peak;
        const auto rest = figures.find("rest_MB=");
        if (rest != std::string::npos) {
            const double restMB = std::atof(figures.c_str() + rest + 8);
            const double size = inputBytes ? static_cast<double>(inputBytes) / 1e6 : 0;
            line << " growth_MB=" << (peak - restMB);
            if (size > 0)
                line << " growth_x_input=" << (peak - restMB) * 1.048576 / size;
        }
        std::cout << line.str() << std::endl;
    }
    ::kill(wm, SIGTERM);
    ::kill(xvfb, SIGTERM);
    ::waitpid(wm, nullptr, 0);
    ::waitpid(xvfb, nullptr, 0);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    tw::giveLargeBlocksBack(); // as the application does
    if (argc >= 3 && std::strcmp(argv[1], "--clipboard") == 0) {
        QApplication app(argc, argv);
        return holdClipboardFrom(argv[2]);
    }
    if (argc >= 3 && std::strcmp(argv[1], "--case") == 0) {
        startKeyer();
        QApplication app(argc, argv);
        const std::string c = argv[2];
        if (c == "errors")
            return runErrors();
        const auto colon = c.find(':');
        const std::string tool = c.substr(0, colon), shape = c.substr(colon + 1);
        if (tool == "regex")
            return runRegex(shape, argv[0]);
        return runConvert(shape, tool == "lower", tool == "separator", argv[0]);
    }
    return drive(argc, argv);
}
