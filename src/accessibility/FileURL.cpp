/*
 * Builds, prints and takes apart file URLs held as a normalised absolute path plus a folder flag.
 * Every constructor and transform goes through fromPath, so each URL has a leading "/", no
 * repeated "/" and no trailing "/" except for the root, which always counts as a folder.
 */
#include "accessibility/FileURL.h"

#include "base/StringHelpers.h"

#include "accessibility/Utf16.h"

namespace tw {

FileURL::FileURL() = default;

FileURL FileURL::fromPath(std::string_view path, bool isDirectory) {
    FileURL url;
    // Starting with "/" makes a relative path absolute and lets the duplicate check read back()
    // safely; "a//b/" becomes "/a/b/", and "//" becomes "/".
    std::string clean = "/";
    for (char c : path) {
        if (c == '/' && clean.back() == '/')
            continue;
        clean += c;
    }
    // The trailing "/" is read before it is stripped: "/a/b/" gives a folder with path "/a/b".
    url.m_directory = isDirectory || clean.back() == '/';
    if (clean.size() > 1 && clean.back() == '/')
        clean.pop_back();
    url.m_path = std::move(clean);
    if (url.m_path == "/")
        url.m_directory = true;
    return url;
}

std::optional<FileURL> FileURL::parse(std::string_view text) {
    constexpr std::string_view scheme = "file://";
    if (text.substr(0, scheme.size()) != scheme)
        return std::nullopt;
    auto path = removingPercentEncoding(text.substr(scheme.size()));
    if (!path || path->empty() || path->front() != '/')
        return std::nullopt;
    return fromPath(*path);
}

std::string FileURL::absoluteString() const {
    static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : m_path) {
        // Each byte outside letters, digits and the allowed set is escaped as two upper-case hex
        // digits, a space as "%20", so multi-byte UTF-8 characters become one escape per byte.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           allowed.find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    if (m_directory && m_path != "/")
        out += '/';
    return out;
}

std::vector<std::string> FileURL::pathComponents() const {
    // "/a/b" gives {"/", "a", "b"}; the root gives only {"/"} because the loop starts past its
    // sole character.
    std::vector<std::string> out{"/"};
    std::size_t start = 1;
    while (start < m_path.size()) {
        auto end = m_path.find('/', start);
        if (end == std::string::npos)
            end = m_path.size();
        out.push_back(m_path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string FileURL::lastPathComponent() const {
    if (isRoot())
        return "/";
    return m_path.substr(m_path.rfind('/') + 1);
}

std::string FileURL::pathExtension() const {
    const std::string name = lastPathComponent();
    const auto dot = name.rfind('.');
    // A dot at index 0 is a hidden name, not an extension: ".bashrc" gives "", "a.tar.gz" gives
    // "gz".
    if (dot == std::string::npos || dot == 0)
        return "";
    return name.substr(dot + 1);
}

FileURL FileURL::appending(std::string_view component, bool isDirectory) const {
    return fromPath(m_path + "/" + std::string(component), isDirectory);
}

FileURL FileURL::deletingLastPathComponent() const {
    if (isRoot())
        return *this;
    // Keeps the parent's trailing "/" so fromPath marks it a folder: "/a/b" becomes "/a", and "/a"
    // becomes the root.
    return fromPath(m_path.substr(0, m_path.rfind('/') + 1), true);
}

FileURL FileURL::asDirectory() const {
    return fromPath(m_path, true);
}

std::optional<std::string> removingPercentEncoding(std::string_view text) {
    return percentDecoded(text);
}

} // namespace tw
