// The desktop's own programs behind the platform interfaces: addresses open with xdg-open, mail is
// composed with xdg-email, and launch at login is an XDG autostart entry. The programs are started
// directly, never through a shell.
#pragma once

#include "features/shared/EmailComposer.h"
#include "features/shared/LoginItem.h"
#include "features/shared/UrlOpener.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tw {

// A hand-over to an outside program that did not happen, for telling the user.
struct HandOverFailure {
    enum class Kind {
        webPage,      // a web address for the browser
        folder,       // a file or folder for the file manager
        mail,         // a mail for the mail program
        settingsPage, // a page of the system's settings
    };
    Kind kind = Kind::webPage;
    std::string target;                   // the address, path or recipient
    std::string reason;                   // why, in a few words ("xdg-open is not installed")
    std::vector<std::string> attachments; // a mail's files
};
// Called on the thread that tried the hand-over.
using HandOverReport = std::function<void(const HandOverFailure &)>;

// What kind of hand-over an address is.
HandOverFailure::Kind handOverKind(const std::string &url);

class XdgUrlOpener : public UrlOpener {
public:
    // `report` hears of every address that could not be opened (may be empty).
    explicit XdgUrlOpener(HandOverReport report = {}) : m_report(std::move(report)) {}
    // Hands `url` to xdg-open and waits for it to finish. Only absolute addresses with a scheme
    // (http, https, mailto, file) are opened; anything else, and a failure of xdg-open, is logged
    // and goes to the report.
    void open(const std::string &url) override;

private:
    HandOverReport m_report;
};

class XdgEmailComposer : public EmailComposer {
public:
    explicit XdgEmailComposer(HandOverReport report = {}) : m_report(std::move(report)) {}
    // Runs xdg-email with the subject, body, attachments and recipients; false when it is missing
    // or fails.
    bool compose(const std::string &subject, const std::vector<std::string> &recipients,
                 const std::string &body, const std::vector<std::string> &attachments) override;

private:
    HandOverReport m_report;
};

// Launch at login through <config>/autostart/<identifier>.desktop.
class AutostartLoginItem : public LoginItem {
public:
    // `executable` is what the entry starts.
    AutostartLoginItem(std::string identifier, std::filesystem::path executable);
    bool isEnabled() override;
    bool setEnabled(bool enabled) override;
    std::filesystem::path entryPath() const;
    // The entry's Exec value for a program path, quoted as desktop entries require.
    static std::string execValue(const std::filesystem::path &program);

private:
    std::string m_identifier;
    std::filesystem::path m_executable;
};

// Runs `program` with `arguments` (no shell) and waits for it; its output goes to the log at error
// level when it fails. Returns whether it ran and exited with status 0.
// `why`, when given, gets the reason of a failure in a few words.
bool runDesktopProgram(const std::string &program, const std::vector<std::string> &arguments,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60),
                       std::string *why = nullptr);

} // namespace tw
