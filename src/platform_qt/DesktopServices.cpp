#include "platform_qt/DesktopServices.h"

#include "support/DurableWrite.h"
#include "support/FileError.h"
#include "support/Logger.h"
#include "support/Paths.h"
#include "support/Process.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <regex>

namespace tw {

bool runDesktopProgram(const std::string &program, const std::vector<std::string> &arguments,
                       std::chrono::milliseconds timeout, std::string *why) {
    auto fail = [why](std::string reason) {
        if (why)
            *why = std::move(reason);
        return false;
    };
    auto errors = std::make_shared<std::string>();
    auto mutex = std::make_shared<std::mutex>();
    ProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    // What it opens (a browser, a file manager) belongs to the user and stays when we quit.
    options.dieWithParent = false;
    options.onStderr = [errors, mutex](std::string_view piece) {
        std::lock_guard lock(*mutex);
        if (errors->size() < 4096)
            errors->append(piece);
    };
    auto process = Process::start(std::move(options));
    if (!process) {
        TW_ERROR(program + " cannot be started: " + process.error().message);
        return fail(program + " is not installed or cannot be started");
    }
    auto status = process->wait(timeout);
    if (!status) {
        TW_ERROR(program + " did not finish in time");
        return fail(program + " did not finish in time");
    }
    if (!status->success()) {
        std::lock_guard lock(*mutex);
        TW_ERROR(program + " failed with status " + std::to_string(status->shellStatus()) + ": " + *errors);
        // A program that is not there at all shows as status 127 when something started it for us.
        if (status->shellStatus() == 127)
            return fail(program + " is not installed");
        std::string first = errors->substr(0, errors->find('\n'));
        if (first.size() > 200)
            first = first.substr(0, 200) + "...";
        return fail(program + " failed (status " + std::to_string(status->shellStatus()) + ")" +
                    (first.empty() ? "" : ": " + first));
    }
    return true;
}

HandOverFailure::Kind handOverKind(const std::string &url) {
    auto starts = [&url](const char *prefix) {
        const std::string p = prefix;
        if (url.size() < p.size())
            return false;
        for (std::size_t i = 0; i < p.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != p[i])
                return false;
        return true;
    };
    if (starts("file:"))
        return HandOverFailure::Kind::folder;
    if (starts("mailto:"))
        return HandOverFailure::Kind::mail;
    if (starts("x-apple.systempreferences:") || starts("settings:"))
        return HandOverFailure::Kind::settingsPage;
    return HandOverFailure::Kind::webPage;
}

void XdgUrlOpener::open(const std::string &url) {
    // A leading "-" would be read as an option, and a bare word as a file name: only addresses
    // with a known scheme are handed on.
    static const std::regex kAddress(R"(^(https?|mailto|file):[^\s]+$)", std::regex::icase);
    const auto kind = handOverKind(url);
    std::string why;
    if (!std::regex_match(url, kAddress)) {
        TW_ERROR("not opening " + url + ": not an address");
        // A settings page of another system: the notice for that kind says so itself.
        if (kind != HandOverFailure::Kind::settingsPage)
            why = "not an address that can be opened";
    } else if (runDesktopProgram("xdg-open", {url}, std::chrono::seconds(60), &why)) {
        return;
    }
    if (m_report)
        m_report(HandOverFailure{kind, url, why, {}});
}

bool XdgEmailComposer::compose(const std::string &subject, const std::vector<std::string> &recipients,
                               const std::string &body, const std::vector<std::string> &attachments) {
    std::vector<std::string> args{"--utf8", "--subject", subject, "--body", body};
    for (const auto &file : attachments) {
        args.push_back("--attach");
        args.push_back(file);
    }
    for (const auto &to : recipients) {
        // A recipient is an address, never an option.
        if (to.empty() || to.front() == '-')
            continue;
        args.push_back(to);
    }
    std::string why;
    if (runDesktopProgram("xdg-email", args, std::chrono::seconds(60), &why))
        return true;
    if (m_report) {
        std::string to;
        for (const auto &r : recipients)
            to += (to.empty() ? "" : ", ") + r;
        m_report(HandOverFailure{HandOverFailure::Kind::mail, to, why, attachments});
    }
    return false;
}

AutostartLoginItem::AutostartLoginItem(std::string identifier, std::filesystem::path executable)
    : m_identifier(std::move(identifier)), m_executable(std::move(executable)) {}

std::filesystem::path AutostartLoginItem::entryPath() const {
    return paths::configHome() / "autostart" / (m_identifier + ".desktop");
}

bool AutostartLoginItem::isEnabled() {
    std::error_code ec;
    return std::filesystem::exists(entryPath(), ec);
}

std::string AutostartLoginItem::execValue(const std::filesystem::path &program) {
    std::string quoted = "\"";
    for (char c : program.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // In a desktop entry a backslash in a value is itself escaped once more, and % is a field code.
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

bool AutostartLoginItem::setEnabled(bool enabled) {
    std::error_code ec;
    auto path = entryPath();
    if (!enabled) {
        std::filesystem::remove(path, ec);
        if (ec)
            TW_ERROR("cannot remove " + path.string() + ": " + ec.message());
        return !ec;
    }
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::string entry =
        "[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=" + execValue(m_executable) +
        "\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
    // Whole or not at all: a failed write leaves the entry as it was. A link planted under the
    // entry's name is replaced, never written through.
    auto written = durable::write(path, entry, {.newMode = 0644, .followLinks = false});
    if (!written) {
        TW_ERROR("launch at login: " + written.error().text());
        return false;
    }
    if (!written->inPlace.empty())
        TW_INFO("launch at login: " + path.string() + " written in place: " + written->inPlace);
    if (written->folderSyncError != 0)
        TW_ERROR("launch at login: " + path.string() +
                 " written, but its folder could not be synced: " + errorText(written->folderSyncError));
    TW_INFO("launch at login: " + path.string());
    return true;
}

} // namespace tw
