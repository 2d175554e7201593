// A file URL: an absolute path plus whether it names a folder. Folder URLs print with a trailing
// "/" ("file:///" for the file-system root), so that keys and relative paths made from them agree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class FileURL {
public:
    // The file-system root.
    FileURL();
    // `path` is absolute (a relative one is taken from "/"); repeated "/" collapse. A trailing "/"
    // marks a folder, as does `isDirectory`.
    static FileURL fromPath(std::string_view path, bool isDirectory = false);
    // Parses "file://" followed by a percent-encoded absolute path; absent for anything else.
    static std::optional<FileURL> parse(std::string_view text);

    // The path without a trailing "/" ("/" for the root).
    const std::string &path() const { return m_path; }
    bool hasDirectoryPath() const { return m_directory; }
    bool isRoot() const { return m_path == "/"; }
    // "file://", the percent-encoded path and, for a folder, a trailing "/".
    std::string absoluteString() const;
    // "/" first, then each name.
    std::vector<std::string> pathComponents() const;
    std::string lastPathComponent() const;
    // The text after the last "." of the last component; "" when there is none or the name only
    // starts with a dot.
    std::string pathExtension() const;
    FileURL appending(std::string_view component, bool isDirectory = false) const;
    // The folder holding this item; the root stays the root.
    FileURL deletingLastPathComponent() const;
    FileURL asDirectory() const;

    bool operator==(const FileURL &) const = default;

private:
    std::string m_path = "/";
    bool m_directory = true;
};

// Decodes %XX escapes; absent when an escape is malformed or the result is not valid UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);

} // namespace tw
