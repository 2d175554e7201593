#include "base/SharedText.h"

namespace tw {

SharedText::SharedText(std::string text) : m_body(std::make_shared<Body>()) {
    m_body->text = std::move(text);
    m_body->sizeHint = m_body->text.size();
    std::call_once(m_body->once, [] {});
}

SharedText::SharedText(const char *text) : SharedText(std::string(text ? text : "")) {}

SharedText SharedText::later(std::size_t sizeHint, std::function<std::string()> make) {
    SharedText out;
    out.m_body = std::make_shared<Body>();
    out.m_body->make = std::move(make);
    out.m_body->sizeHint = sizeHint;
    return out;
}

const std::string &SharedText::str() const {
    static const std::string empty;
    if (!m_body)
        return empty;
    std::call_once(m_body->once, [body = m_body.get()] {
        if (body->make) {
            body->text = body->make();
            body->make = nullptr; // what it captured goes now
        }
    });
    return m_body->text;
}

std::size_t SharedText::sizeHint() const {
    return m_body ? m_body->sizeHint : 0;
}

} // namespace tw
