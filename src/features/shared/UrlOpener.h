// The platform edge that hands an address to the desktop; the desktop layer implements it, tests
// record it.
#pragma once

#include <string>

namespace tw {

// Opens an address with the desktop's default handler. Any thread. An address that could not be
// handed on is the opener's to report: it logs it and tells the user, so callers have nothing to
// check.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const std::string &url) = 0;
};

} // namespace tw
