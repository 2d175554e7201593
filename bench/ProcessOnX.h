// What the benches that drive the real application on a private X server share: the CPU of every
// thread of a process, waiting until it is idle, and the pixels of a window.
#pragma once

#include "ProcStatus.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace tw::bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// `count` lines of Swift-like code, each a different line of the same shape (a 2,000-line file is
// what the typing and command-line benches open).
inline std::string codeLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "let alpha%04d = beta + gamma * delta // code\n", i);
        text += line;
    }
    return text;
}

// Waits until `pid` has used less than 3 ms of CPU in each of three 100 ms windows in a row.
inline void waitIdle(pid_t pid) {
    int quiet = 0;
    long long before = cpuNs(pid);
    while (quiet < 3) {
        std::this_thread::sleep_for(100ms);
        const long long now = cpuNs(pid);
        quiet = now - before < 3'000'000 ? quiet + 1 : 0;
        before = now;
    }
}

// The atom of `name` on connection `c` (none when the server does not answer).
inline xcb_atom_t internAtom(xcb_connection_t *c, const char *name) {
    auto *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t out = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return out;
}

inline std::string loadavg() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The pixels of the top-left part of a window.
class Pixels {
public:
    explicit Pixels(const std::string &display) : m_connection(xcb_connect(display.c_str(), nullptr)) {}
    ~Pixels() { xcb_disconnect(m_connection); }
    std::string grab(xcb_window_t window, int x = 0, int y = 0, int width = 600, int height = 300) {
        auto cookie =
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, width, height, ~0u);
        xcb_get_image_reply_t *reply = xcb_get_image_reply(m_connection, cookie, nullptr);
        if (!reply)
            return {};
        std::string data(reinterpret_cast<const char *>(xcb_get_image_data(reply)),
                         static_cast<std::size_t>(xcb_get_image_data_length(reply)));
        free(reply);
        return data;
    }

    // The window's width and height; zeros when it is gone.
    std::pair<int, int> size(xcb_window_t window) {
        xcb_get_geometry_reply_t *reply =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (!reply)
            return {0, 0};
        const std::pair<int, int> out{reply->width, reply->height};
        free(reply);
        return out;
    }

    // The whole screen as a PPM file, to look at.
    void save(const std::string &path) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const int w = screen->width_in_pixels, h = screen->height_in_pixels;
        const std::string data = grab(screen->root, 0, 0, w, h);
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        for (std::size_t i = 0; i + 3 < data.size(); i += 4)
            out << data[i + 2] << data[i + 1] << data[i];
    }

private:
    xcb_connection_t *m_connection;
};

// The applications a bench measures, as "name=path,name=path" in TW_BENCH_APPS (bench/compare.sh
// sets it to two builds of two commits, so that both run interleaved in one run); else this build's.
inline std::vector<std::pair<std::string, std::string>> benchApps(const std::string &own) {
    std::vector<std::pair<std::string, std::string>> apps;
    const char *list = std::getenv("TW_BENCH_APPS");
    std::string rest = list ? list : "";
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string item = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        const auto equals = item.find('=');
        if (equals != std::string::npos)
            apps.emplace_back(item.substr(0, equals), item.substr(equals + 1));
    }
    if (apps.empty())
        apps.emplace_back("tarnwick", own);
    return apps;
}

// Words of an environment variable (space-separated), or `fallback` when it is not set.
inline std::vector<std::string> envWords(const char *name, std::vector<std::string> fallback) {
    const char *value = std::getenv(name);
    if (!value)
        return fallback;
    std::vector<std::string> words;
    std::istringstream in(value);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace tw::bench
