// The platform edge that hands a message to the desktop's mail composer; the desktop layer
// implements it, tests record it.
#pragma once

#include <string>
#include <vector>

namespace tw {

// Hands a message to the desktop's mail composer. Any thread; returns false when none took it (the
// composer has then told the user why).
class EmailComposer {
public:
    virtual ~EmailComposer() = default;
    [[nodiscard]] virtual bool compose(const std::string &subject, const std::vector<std::string> &recipients,
                                       const std::string &body,
                                       const std::vector<std::string> &attachments) = 0;
};

} // namespace tw
