/*
 * Implements the accessibility element's accessors on top of four raw calls (read, parameterized
 * read, write, action) and a process id query, each of which fetches the interface through api()
 * and answers invalidUIElement when there is none. The typed getters go through attribute<T> and
 * the small helpers below, which turn any failure into an empty string, false, nullopt or an empty
 * list, so callers cannot tell a missing attribute from a failed call. Setters log failures
 * instead of returning them. The tree searches walk children or visible children recursively, each
 * with its own visiting order.
 */
#include "accessibility/AXUIElement.h"

#include "accessibility/Accessibility.h"
#include "base/ChunkedText.h"
#include "support/Logger.h"

#include <charconv>
#include <cmath>

namespace tw::ax {

// Each named code gets its own text; a number outside the enumerators keeps "unknown". For example
// apiDisabled gives "accessibility error -25211 (not trusted)".
std::string describe(AXError error) {
    const char *name = "unknown";
    switch (error) {
    case AXError::success:
        name = "success";
        break;
    case AXError::failure:
        name = "failure";
        break;
    case AXError::illegalArgument:
        name = "illegal argument";
        break;
    case AXError::invalidUIElement:
        name = "invalid element";
        break;
    case AXError::invalidUIElementObserver:
        name = "invalid observer";
        break;
    case AXError::cannotComplete:
        name = "cannot complete";
        break;
    case AXError::attributeUnsupported:
        name = "attribute unsupported";
        break;
    case AXError::actionUnsupported:
        name = "action unsupported";
        break;
    case AXError::notificationUnsupported:
        name = "notification unsupported";
        break;
    case AXError::notImplemented:
        name = "not implemented";
        break;
    case AXError::notificationAlreadyRegistered:
        name = "already registered";
        break;
    case AXError::notificationNotRegistered:
        name = "not registered";
        break;
    case AXError::apiDisabled:
        name = "not trusted";
        break;
    case AXError::noValue:
        name = "no value";
        break;
    case AXError::parameterizedAttributeUnsupported:
        name = "parameterized attribute unsupported";
        break;
    case AXError::notEnoughPrecision:
        name = "not enough precision";
        break;
    }
    return "accessibility error " + std::to_string(static_cast<int>(error)) + " (" + name + ")";
}

// Elements with the same owner and token hash alike; the token's hash is multiplied by 31,
// wrapping as unsigned arithmetic, before the XOR with the owner pointer's hash.
std::size_t AXUIElement::hash() const {
    return std::hash<const void *>()(m_owner) ^ (std::hash<std::uint64_t>()(m_token) * 31u);
}

// Without an interface the call fails at once with invalidUIElement, and nothing is asked of the
// element; the four accessors below follow the same rule.
Result<AXValue, AXError> AXUIElement::attribute(std::string_view name) const {
    auto a = api();
    if (!a)
        return fail(AXError::invalidUIElement);
    return a->copyAttributeValue(*this, name);
}

Result<AXValue, AXError> AXUIElement::parameterizedAttribute(std::string_view name,
                                                             const AXValue &parameter) const {
    auto a = api();
    if (!a)
        return fail(AXError::invalidUIElement);
    return a->copyParameterizedAttributeValue(*this, name, parameter);
}

Result<void, AXError> AXUIElement::setAttribute(std::string_view name, const AXValue &value) const {
    auto a = api();
    if (!a)
        return fail(AXError::invalidUIElement);
    return a->setAttributeValue(*this, name, value);
}

Result<void, AXError> AXUIElement::performAction(std::string_view action) const {
    auto a = api();
    if (!a)
        return fail(AXError::invalidUIElement);
    return a->performAction(*this, action);
}

Result<pid_t, AXError> AXUIElement::pid() const {
    auto a = api();
    if (!a)
        return fail(AXError::invalidUIElement);
    return a->pid(*this);
}

namespace {

// A missing attribute, or one of another type, reads as the empty string, so an element without a
// title and one with an empty title look alike.
std::string text(const AXUIElement &e, std::string_view name) {
    return e.attribute<std::string>(name).value_or("");
}

// Any failure reads as false, so "not focused" and "could not ask" are the same answer.
bool flag(const AXUIElement &e, std::string_view name) {
    return e.attribute<bool>(name).value_or(false);
}

std::optional<AXUIElement> element(const AXUIElement &e, std::string_view name) {
    auto r = e.attribute<AXUIElement>(name);
    if (!r)
        return std::nullopt;
    return *r;
}

// Items of the list that are not elements are dropped without notice, so the result can be shorter
// than the attribute's list.
std::vector<AXUIElement> elements(const AXUIElement &e, std::string_view name) {
    std::vector<AXUIElement> out;
    auto list = e.attribute<AXValueList>(name);
    if (!list)
        return out;
    for (const auto &item : *list) {
        if (const auto *el = item.get<AXUIElement>())
            out.push_back(*el);
    }
    return out;
}

template <class T> std::optional<T> boxed(const AXUIElement &e, std::string_view name) {
    auto r = e.attribute<T>(name);
    if (!r)
        return std::nullopt;
    return *r;
}

} // namespace

std::string AXUIElement::value() const {
    return text(*this, "AXValue");
}
// A digest held as text is taken only when from_chars reads all of it without error: "42" gives
// 42, while "42x" or a number too large for 64 bits falls back to digesting the whole value, which
// fetches the full text.
std::uint64_t AXUIElement::valueDigest() const {
    if (auto digest = attribute<std::string>(kValueDigest)) {
        std::uint64_t parsed = 0;
        const char *end = digest->data() + digest->size();
        if (auto [at, error] = std::from_chars(digest->data(), end, parsed);
            error == std::errc() && at == end)
            return parsed;
    }
    return ChunkedText::digestOf(value());
}
double AXUIElement::doubleValue() const {
    return attribute<double>("AXValue").value_or(0.0);
}
std::string AXUIElement::title() const {
    return text(*this, "AXTitle");
}
std::string AXUIElement::role() const {
    return text(*this, "AXRole");
}
std::string AXUIElement::axDescription() const {
    return text(*this, "AXDescription");
}
std::string AXUIElement::identifier() const {
    return text(*this, "AXIdentifier");
}
std::string AXUIElement::selectedText() const {
    return text(*this, "AXSelectedText");
}
std::optional<std::string> AXUIElement::document() const {
    return boxed<std::string>(*this, "AXDocument");
}
bool AXUIElement::isFocused() const {
    return flag(*this, "AXFocused");
}
bool AXUIElement::isHidden() const {
    return flag(*this, "AXHidden");
}
std::optional<Point> AXUIElement::position() const {
    return boxed<Point>(*this, "AXPosition");
}
std::optional<Size> AXUIElement::size() const {
    return boxed<Size>(*this, "AXSize");
}

// Both halves are needed; if either position or size cannot be read the frame is nullopt, and the
// caller cannot tell which failed.
std::optional<Rect> AXUIElement::frame() const {
    auto p = position();
    auto s = size();
    if (!p || !s)
        return std::nullopt;
    return Rect{p->x, p->y, s->width, s->height};
}

// An unreadable frame becomes all zeros, which cannot be told apart from a real empty frame at the
// origin.
Rect AXUIElement::frameOrZero() const {
    return frame().value_or(Rect{});
}

// The box is turned into a half-open range: location 3 and length 2 give 3 ..< 5.
std::optional<TextRange> AXUIElement::selectedTextRange() const {
    auto r = boxed<AXRange>(*this, "AXSelectedTextRange");
    if (!r)
        return std::nullopt;
    return TextRange::of(*r);
}

// Entries that are not range boxes are skipped, and a failed read gives an empty list, the same as
// having no selection.
std::vector<TextRange> AXUIElement::selectedTextRanges() const {
    std::vector<TextRange> out;
    auto list = attribute<AXValueList>("AXSelectedTextRanges");
    if (!list)
        return out;
    for (const auto &item : *list) {
        if (const auto *r = item.get<AXRange>())
            out.push_back(TextRange::of(*r));
    }
    return out;
}

std::optional<AXUIElement> AXUIElement::focusedElement() const {
    return element(*this, "AXFocusedUIElement");
}
std::optional<AXUIElement> AXUIElement::focusedWindow() const {
    return element(*this, "AXFocusedWindow");
}
std::optional<AXUIElement> AXUIElement::parent() const {
    return element(*this, "AXParent");
}
std::optional<AXUIElement> AXUIElement::verticalScrollBar() const {
    return element(*this, "AXVerticalScrollBar");
}
std::vector<AXUIElement> AXUIElement::children() const {
    return elements(*this, "AXChildren");
}
std::vector<AXUIElement> AXUIElement::visibleChildren() const {
    return elements(*this, "AXVisibleChildren");
}
std::vector<AXUIElement> AXUIElement::rows() const {
    return elements(*this, "AXRows");
}
bool AXUIElement::isSourceEditor() const {
    return axDescription() == "Source Editor";
}

void AXUIElement::setValue(std::string text) const {
    if (auto r = setAttribute("AXValue", AXValue(std::move(text))); !r)
        TW_ERROR("set value for AXUIElement error: " + describe(r.error()));
}

// The chunked form is preferred when the element holds one; otherwise the whole value string is
// read and wrapped, and nullopt only when neither read works.
std::optional<ChunkedText> AXUIElement::valueText() const {
    if (auto held = attribute<ChunkedText>(kValueText))
        return std::move(*held);
    if (auto whole = attribute<std::string>("AXValue"))
        return ChunkedText(*whole);
    return std::nullopt;
}

// If the chunked write fails for any reason, the text is flattened to UTF-8 and written as the
// plain value; only that second failure is logged, by setValue.
void AXUIElement::setValueText(const ChunkedText &text) const {
    if (setAttribute(kValueText, AXValue(text)))
        return;
    setValue(text.utf8());
}

void AXUIElement::setDoubleValue(double number) const {
    if (auto r = setAttribute("AXValue", AXValue(number)); !r)
        TW_ERROR("set double value for AXUIElement error: " + describe(r.error()));
}

// An absent range is a no-op rather than clearing the selection.
void AXUIElement::setSelectedTextRange(std::optional<TextRange> range) const {
    if (!range)
        return;
    if (auto r = setAttribute("AXSelectedTextRange", AXValue(*range)); !r)
        TW_ERROR("error " + describe(r.error()));
}

// Each range is boxed in the order given; an empty vector is still written as an empty list.
void AXUIElement::setSelectedTextRanges(const std::vector<TextRange> &ranges) const {
    AXValueList boxes;
    for (const auto &range : ranges)
        boxes.emplace_back(range);
    if (auto r = setAttribute("AXSelectedTextRanges", AXValue(std::move(boxes))); !r)
        TW_ERROR("error " + describe(r.error()));
}

// Searches every descendant, not only direct children; a field left unset in the match accepts
// anything, and all fields that are set must be equal.
std::optional<AXUIElement> AXUIElement::firstChild(const Match &match) const {
    return firstDescendant([&match](const AXUIElement &e) {
        return (!match.identifier || e.identifier() == *match.identifier) &&
               (!match.title || e.title() == *match.title) && (!match.role || e.role() == *match.role);
    });
}

// All direct children are tested before any is descended into, so a matching child beats a
// matching grandchild of an earlier sibling; below that level the search goes child by child. The
// children are fetched once per level and reused for both passes.
std::optional<AXUIElement> AXUIElement::firstDescendant(const Predicate &predicate) const {
    const auto kids = children();
    for (const auto &kid : kids) {
        if (predicate(kid))
            return kid;
    }
    for (const auto &kid : kids) {
        if (auto found = kid.firstDescendant(predicate))
            return found;
    }
    return std::nullopt;
}

// Results come level by level within each subtree: this element's matching children first, then
// each child's own results in child order; the element itself is never tested.
std::vector<AXUIElement> AXUIElement::descendants(const Predicate &predicate) const {
    std::vector<AXUIElement> out;
    const auto kids = children();
    for (const auto &kid : kids) {
        if (predicate(kid))
            out.push_back(kid);
    }
    for (const auto &kid : kids) {
        auto more = kid.descendants(predicate);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

// Unlike firstDescendant this is depth-first in visible-children order, so a match deep under the
// first visible child wins over a later visible child that matches directly.
std::optional<AXUIElement> AXUIElement::visibleDescendant(const Predicate &predicate) const {
    for (const auto &kid : visibleChildren()) {
        if (predicate(kid))
            return kid;
        if (auto found = kid.visibleDescendant(predicate))
            return found;
    }
    return std::nullopt;
}

std::optional<AXUIElement> AXUIElement::visibleDescendantWithIdentifier(const std::string &identifier) const {
    return visibleDescendant([&](const AXUIElement &e) { return e.identifier() == identifier; });
}

std::optional<AXUIElement>
AXUIElement::visibleDescendantWithDescription(const std::string &description) const {
    return visibleDescendant([&](const AXUIElement &e) { return e.axDescription() == description; });
}

} // namespace tw::ax
