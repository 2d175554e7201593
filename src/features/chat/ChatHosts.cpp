/*
 * Decides whether a service URL may receive the chat's sign-in, and falls back to a default when
 * it may not. isSecureServiceURL accepts https with anything after the scheme, and plain http only
 * for localhost, [::1] or four decimal numbers starting with 127. signedInServiceURL reads the
 * configured URL through serviceURL, checks it, and logs and returns the default when it is
 * refused.
 */
#include "features/chat/ChatAPI.h"

#include "base/StringHelpers.h"
#include "support/HttpClient.h"
#include "support/Logger.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace tw::chat {

bool isSecureServiceURL(std::string_view url) {
    if (startsWithIgnoringASCIICase(url, "https://"))
        return url.size() > 8;
    if (!startsWithIgnoringASCIICase(url, "http://"))
        return false;
    std::string_view authority = url.substr(7);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string host;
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
    TW_ERROR(std::string(variable) +
             " is refused: the chat's sign-in goes only to https addresses, or to "
             "plain http on this machine; using " +
             defaultURL);
    return defaultURL;
}

} // namespace tw::chat
