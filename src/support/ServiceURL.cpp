/*
 * Decides whether a sign-in address is allowed, and picks the address to use. An address passes if
 * it is https with a non-empty host part and no user name or password, or if it is plain http to
 * this machine: localhost, [::1], or a four-number address starting with 127. signedInServiceURL
 * reads the configured address and falls back to the default when the check fails. It logs each
 * refused variable and value pair only once.
 */
#include "support/HttpClient.h"

#include "base/StringHelpers.h"
#include "support/Logger.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <string>

namespace tw {

bool isSecureServiceURL(std::string_view url) {
    if (startsWithIgnoringASCIICase(url, "https://")) {
        // A user name or password in the address would travel as Basic credentials.
        std::string_view authority = url.substr(8);
        authority = authority.substr(0, authority.find_first_of("/?#"));
        return !authority.empty() && authority.find('@') == std::string_view::npos;
    }
    if (!startsWithIgnoringASCIICase(url, "http://"))
        return false;
    std::string_view authority = url.substr(7);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos)
        return false;
    std::string host;
    // An IPv6 literal keeps its brackets and drops the port, so "[::1]:8080" becomes "[::1]".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    for (auto &c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8 written as four decimal numbers.
    int parts = 0;
    std::size_t at = 0;
    while (at <= host.size()) {
        const std::size_t dot = std::min(host.find('.', at), host.size());
        const std::string_view part = std::string_view(host).substr(at, dot - at);
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(part)) > 255)
            return false;
        if (parts == 0 && part != "127")
            return false;
        ++parts;
        at = dot + 1;
    }
    return parts == 4;
}

std::string signedInServiceURL(const char *variable, const char *defaultURL) {
    std::string url = serviceURL(variable, defaultURL);
    if (isSecureServiceURL(url))
        return url;
    // Once per variable and value: the address is asked for at every request.
    static std::mutex mutex;
    static std::set<std::string> told;
    bool first = false;
    {
        std::lock_guard lock(mutex);
        // The key holds the value as well as the variable, so changing the address to another
        // refused value is reported again.
        first = told.insert(std::string(variable) + "=" + url).second;
    }
    if (first)
        TW_ERROR(std::string(variable) +
                 " is refused: the sign-in goes only to https addresses without a user name or password, "
                 "or to plain http on this machine; using " +
                 defaultURL);
    return defaultURL;
}

} // namespace tw
