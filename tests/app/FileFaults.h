// Faults of the file system for the tests of what writes the user's files: a small disk that fills
// up (a tmpfs of its own, which needs root), and permissions that hold even for root (the calling
// thread gives up its right to override them for a while).
#pragma once

#include "testing/TempDir.h"

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tw::testing {

// While it lives, the calling thread is held to file permissions as any user is (root keeps the
// right to take its overrides back, which the destructor does). Nothing changes for a user who is
// not root.
class HeldToPermissions {
public:
    HeldToPermissions() {
        if (::geteuid() != 0 || capget())
            return;
        m_saved = m_data[0].effective;
        m_data[0].effective &= ~kOverrides;
        m_lowered = capset();
    }
    ~HeldToPermissions() {
        if (!m_lowered)
            return;
        m_data[0].effective = m_saved;
        capset();
    }
    HeldToPermissions(const HeldToPermissions &) = delete;
    HeldToPermissions &operator=(const HeldToPermissions &) = delete;

private:
    static constexpr unsigned kOverrides =
        (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    bool capget() {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        return ::syscall(SYS_capget, &m_header, m_data) != 0;
    }
    bool capset() { return ::syscall(SYS_capset, &m_header, m_data) == 0; }
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_data[2]{};
    unsigned m_saved = 0;
    bool m_lowered = false;
};

// A file system of `kilobytes` of its own (a tmpfs), mounted on a fresh folder for the test's life.
// Mounting needs root: ok() says whether it is there, why() why not.
class SmallDisk {
public:
    explicit SmallDisk(int kilobytes) {
        const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0777";
        if (::mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, options.c_str()) != 0)
            m_why = std::string("no tmpfs could be mounted (") + std::strerror(errno) +
                    "): filling a disk needs root";
        else
            m_mounted = true;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(m_dir.path().c_str(), MNT_DETACH);
    }
    bool ok() const { return m_mounted; }
    const std::string &why() const { return m_why; }
    const std::filesystem::path &path() const { return m_dir.path(); }
    std::filesystem::path operator/(const std::string &rel) const { return m_dir.path() / rel; }

    // Fills what is left with a file of its own; the disk is full after it.
    void fill() const {
        std::ofstream out(m_dir.path() / ".filler", std::ios::binary);
        const std::vector<char> block(4096, 'f');
        while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {
        }
        // What a 4 kB block could not take, a byte at a time.
        out.clear();
        while (out.put('f') && out.flush()) {
        }
    }
    // The names in the disk's top folder but the filler's.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto &entry : std::filesystem::directory_iterator(m_dir.path()))
            if (entry.path().filename() != ".filler")
                out.push_back(entry.path().filename().string());
        return out;
    }

private:
    TempDir m_dir;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace tw::testing
