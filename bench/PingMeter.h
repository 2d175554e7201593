// The application's GUI thread as a window manager sees it, for the benches that drive the real
// application on a private X server.
#pragma once

#include "ProcessOnX.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tw::bench {

// A _NET_WM_PING sent to one of the application's windows is answered by its GUI thread. Pings go
// one at a time, `gap` apart (2 ms unless told), from a thread of their own; each answer's wait is
// one sample, and the longest wait (an unanswered ping counts for as long as it has waited) is the
// longest the GUI thread was held, to within that gap. Each answer costs the application CPU (about
// 0.1-0.3 ms): a wider gap costs it less.
class PingMeter {
public:
    using Clock = std::chrono::steady_clock;

    PingMeter(const std::string &display, xcb_window_t window,
              std::chrono::milliseconds gap = std::chrono::milliseconds(2))
        : m_window(window), m_gap(gap) {
        m_connection = xcb_connect(display.c_str(), nullptr);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        m_protocols = internAtom(m_connection, "WM_PROTOCOLS");
        m_ping = internAtom(m_connection, "_NET_WM_PING");
        // The answer is sent to the root window, for whoever listens to its structure (and to whoever
        // redirects its children's: the window manager).
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_thread = std::thread([this] { run(); });
    }
    ~PingMeter() {
        m_stop = true;
        m_thread.join();
        xcb_disconnect(m_connection);
    }
    PingMeter(const PingMeter &) = delete;
    PingMeter &operator=(const PingMeter &) = delete;

    // Forgets the samples so far (a ping on its way counts from now).
    void reset() {
        std::lock_guard lock(m_mutex);
        m_longest = 0;
        m_samples.clear();
        if (m_waiting)
            m_sent = Clock::now();
    }
    double longestMs() {
        std::lock_guard lock(m_mutex);
        return std::max(m_longest, waitingMs());
    }
    // The waits of the pings sent since the last reset and before `until`, the one on its way
    // included (for as long as it has waited).
    std::vector<double> waits(Clock::time_point until = Clock::time_point::max()) {
        std::lock_guard lock(m_mutex);
        std::vector<double> out;
        for (const auto &[sent, waited] : m_samples)
            if (sent < until)
                out.push_back(waited);
        if (m_waiting && m_sent < until)
            out.push_back(waitingMs());
        return out;
    }
    // How long the ping on its way has waited so far (0 when none is).
    double pendingMs() {
        std::lock_guard lock(m_mutex);
        return waitingMs();
    }
    // The `p` quantile (0..1) of `waits`; 0 for none.
    static double percentile(std::vector<double> waits, double p) {
        if (waits.empty())
            return 0;
        std::sort(waits.begin(), waits.end());
        const auto at = static_cast<std::size_t>(p * double(waits.size() - 1) + 0.5);
        return waits[std::min(waits.size() - 1, at)];
    }
    int answers() {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }

private:
    static double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
    // (With the mutex held.)
    double waitingMs() const { return m_waiting ? ms(Clock::now() - m_sent) : 0; }
    void run() {
        std::uint32_t serial = 0;
        while (!m_stop) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = m_window;
            event.type = m_protocols;
            event.data.data32[0] = m_ping;
            event.data.data32[1] = ++serial;
            event.data.data32[2] = m_window;
            {
                std::lock_guard lock(m_mutex);
                m_sent = Clock::now();
                m_waiting = true;
            }
            xcb_send_event(m_connection, 0, m_window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char *>(&event));
            xcb_flush(m_connection);
            bool answered = false;
            while (!answered && !m_stop) {
                pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
                ::poll(&fd, 1, 5);
                while (xcb_generic_event_t *e = xcb_poll_for_event(m_connection)) {
                    if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                        const auto *m = reinterpret_cast<const xcb_client_message_event_t *>(e);
                        if (m->data.data32[0] == m_ping && m->data.data32[1] == serial)
                            answered = true;
                    }
                    std::free(e);
                }
            }
            if (answered) {
                std::lock_guard lock(m_mutex);
                const double waited = ms(Clock::now() - m_sent);
                m_longest = std::max(m_longest, waited);
                m_samples.emplace_back(m_sent, waited);
                m_waiting = false;
                ++m_answers;
            }
            std::this_thread::sleep_for(m_gap);
        }
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0, m_window;
    std::chrono::milliseconds m_gap;
    xcb_atom_t m_protocols = 0, m_ping = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    Clock::time_point m_sent;
    bool m_waiting = false;
    double m_longest = 0;
    std::vector<std::pair<Clock::time_point, double>> m_samples;
    int m_answers = 0;
    std::thread m_thread;
};

} // namespace tw::bench
