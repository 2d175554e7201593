/*
 * Gives each test a folder of its own, made by mkdtemp and removed with everything in it when the
 * TempDir goes, with small helpers to write, read and list files under it; ScopedEnv keeps an
 * environment variable's earlier value and puts it back, or unsets it, when it goes.
 */
#include "testing/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tw::testing {

TempDir::TempDir() {
    auto base = std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX";
    std::string tmpl = base.string();
    // mkdtemp fills in the X's of the template in place, hence the writable buffer; a failure
    // throws, so a TempDir never exists without its folder.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything writable first so read-only fixtures can go too.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks are skipped because permissions() would change their targets, which may lie
        // outside the folder.
        if (!it->is_symlink())
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // The error_code overloads keep the destructor from throwing.
    std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path TempDir::write(const std::string &rel, const std::string &content) const {
    auto p = m_path / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
    return p;
}

std::string TempDir::read(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> TempDir::names(const std::filesystem::path &folder) {
    std::vector<std::string> out;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

ScopedEnv::ScopedEnv(std::string name, const char *value) : m_name(std::move(name)) {
    // The old value is copied at once, and m_had tells an unset variable from an empty one.
    if (const char *old = std::getenv(m_name.c_str())) {
        m_had = true;
        m_old = old;
    }
    if (value)
        setenv(m_name.c_str(), value, 1);
    else
        unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

} // namespace tw::testing
