// The desktop's own programs behind the platform interfaces: addresses open with xdg-open, mail is
// composed with xdg-email, and launch at login is an XDG autostart entry. The programs are started
// directly, never through a shell.
#pragma once

#include "features/shared/Services.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace tw {

class XdgUrlOpener : public UrlOpener {
public:
    // Hands `url` to xdg-open and waits for it to finish. Only absolute addresses with a scheme
    // (http, https, mailto, file) are opened. Returns whether xdg-open reported success.
    bool open(const std::string &url) override;
};

class XdgEmailComposer : public EmailComposer {
public:
    // Runs xdg-email with the subject, body, attachments and recipients; false when it is missing
    // or fails.
    bool compose(const std::string &subject, const std::vector<std::string> &recipients,
                 const std::string &body, const std::vector<std::string> &attachments) override;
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
bool runDesktopProgram(const std::string &program, const std::vector<std::string> &arguments,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace tw
