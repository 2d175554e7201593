// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tw::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return m_path; }
    std::filesystem::path operator/(const std::string &rel) const { return m_path / rel; }
    // Writes `content` to `rel` (parents created) and returns the full path.
    std::filesystem::path write(const std::string &rel, const std::string &content) const;
    static std::string read(const std::filesystem::path &file);
    // The names of what `folder` holds (not what its folders hold), sorted.
    static std::vector<std::string> names(const std::filesystem::path &folder);

private:
    std::filesystem::path m_path;
};

// Sets an environment variable for the life of the object and restores it after.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char *value); // null unsets
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

} // namespace tw::testing
