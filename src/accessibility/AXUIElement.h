// An element of another application's user interface as the accessibility interface shows it,
// the typed values its attributes hold, and the accessors, writers and subtree searches the
// program reads and drives that interface with.
#pragma once

#include "accessibility/AXTypes.h"
#include "base/ChunkedText.h"
#include "base/Result.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::ax {

class Accessibility;
struct AXValue;
using AXValueList = std::vector<AXValue>;

// A handle on one element. Copies are cheap and refer to the same element; two handles are equal
// when they refer to the same element of the same interface, and they hash alike, so elements serve
// as set members and map keys. A handle does not keep the interface alive: once it is gone every
// call answers `invalidUIElement`. All calls may be made from any thread; each is a synchronous
// round trip to the element's application.
//
// Reads through the typed accessors never fail: a refused call, a missing attribute or a value of
// another type gives the accessor's fallback ("" for text, absent for elements, points, sizes and
// ranges, false for flags, 0 for numbers, an empty list for lists). Writers log a refused write at
// error level and return.
class AXUIElement {
public:
    // A null handle: every call answers `invalidUIElement`.
    AXUIElement() = default;
    AXUIElement(std::weak_ptr<Accessibility> api, const void *owner, std::uint64_t token)
        : m_api(std::move(api)), m_owner(owner), m_token(token) {}

    std::uint64_t token() const { return m_token; }
    const void *owner() const { return m_owner; }
    bool operator==(const AXUIElement &other) const {
        return m_owner == other.m_owner && m_token == other.m_token;
    }
    std::size_t hash() const;

    // The building blocks, answering the interface's error code. The typed forms fail with
    // `AXError::success` when the call succeeded but the value had another type.
    Result<AXValue, AXError> attribute(std::string_view name) const;
    template <class T> Result<T, AXError> attribute(std::string_view name) const;
    Result<AXValue, AXError> parameterizedAttribute(std::string_view name, const AXValue &parameter) const;
    template <class T>
    Result<T, AXError> parameterizedAttribute(std::string_view name, const AXValue &parameter) const;
    Result<void, AXError> setAttribute(std::string_view name, const AXValue &value) const;
    Result<void, AXError> performAction(std::string_view action) const;
    // The process the element belongs to.
    Result<pid_t, AXError> pid() const;

    // Typed accessors, one attribute each.
    std::string value() const; // "AXValue"
    // A hash of value(): equal texts give equal values within a run, never 0. Read from the
    // element's digest when it has one (costing what changed since it was last read), else hashed
    // from the whole value.
    std::uint64_t valueDigest() const;
    double doubleValue() const;                  // "AXValue" as a number
    std::string title() const;                   // "AXTitle"
    std::string role() const;                    // "AXRole"
    std::string axDescription() const;           // "AXDescription"
    std::string identifier() const;              // "AXIdentifier"
    std::string selectedText() const;            // "AXSelectedText"
    std::optional<std::string> document() const; // "AXDocument"
    bool isFocused() const;                      // "AXFocused"
    bool isHidden() const;                       // "AXHidden"
    std::optional<Point> position() const;       // "AXPosition", accessibility screen coordinates
    std::optional<Size> size() const;            // "AXSize"
    // Position and size together; absent when either is.
    std::optional<Rect> frame() const;
    // The same, with the zero rectangle when either is absent.
    Rect frameOrZero() const;
    std::optional<TextRange> selectedTextRange() const;   // "AXSelectedTextRange", UTF-16 code units
    std::vector<TextRange> selectedTextRanges() const;    // "AXSelectedTextRanges"; non-ranges skipped
    std::optional<AXUIElement> focusedElement() const;    // "AXFocusedUIElement"
    std::optional<AXUIElement> focusedWindow() const;     // "AXFocusedWindow"
    std::optional<AXUIElement> parent() const;            // "AXParent"
    std::optional<AXUIElement> verticalScrollBar() const; // "AXVerticalScrollBar"
    std::vector<AXUIElement> children() const;            // "AXChildren"
    std::vector<AXUIElement> visibleChildren() const;     // "AXVisibleChildren"
    std::vector<AXUIElement> rows() const;                // "AXRows"
    // The description is exactly "Source Editor" (the source editor's own description).
    bool isSourceEditor() const;

    // Writers. A refused write is logged at error level and otherwise ignored.
    void setValue(std::string text) const;
    // The text as the editor holds it (kValueText), its blocks shared; else "AXValue" read whole and
    // made into one. None when neither can be read.
    std::optional<ChunkedText> valueText() const;
    // Writes the whole text: as it is held (kValueText) where the element takes that, else as one
    // string ("AXValue").
    void setValueText(const ChunkedText &text) const;
    void setDoubleValue(double number) const;
    // Absent writes nothing.
    void setSelectedTextRange(std::optional<TextRange> range) const;
    void setSelectedTextRanges(const std::vector<TextRange> &ranges) const;

    // Subtree searches; the element itself is never tested. Missing attributes compare as "".
    struct Match {
        std::optional<std::string> identifier;
        std::optional<std::string> title;
        std::optional<std::string> role;
    };
    using Predicate = std::function<bool(const AXUIElement &)>;
    // At every level all direct children are tried before any grandchild; the first match wins.
    std::optional<AXUIElement> firstChild(const Match &match) const;
    std::optional<AXUIElement> firstDescendant(const Predicate &predicate) const;
    // The matching direct children in order, then the matches of each child's subtree in order.
    std::vector<AXUIElement> descendants(const Predicate &predicate) const;
    // Depth-first in pre-order over "AXVisibleChildren".
    std::optional<AXUIElement> visibleDescendant(const Predicate &predicate) const;
    std::optional<AXUIElement> visibleDescendantWithIdentifier(const std::string &identifier) const;
    std::optional<AXUIElement> visibleDescendantWithDescription(const std::string &description) const;

private:
    std::shared_ptr<Accessibility> api() const { return m_api.lock(); }
    std::weak_ptr<Accessibility> m_api;
    const void *m_owner = nullptr;
    std::uint64_t m_token = 0;
};

// A value an attribute holds or a call takes: text, number, flag, element, list, point, size,
// rectangle, range, an error code, or a text as an editor in this process holds it (shared blocks).
struct AXValue {
    using Variant = std::variant<std::string, double, bool, AXUIElement, AXValueList, Point, Size, Rect,
                                 AXRange, AXError, ChunkedText>;
    Variant v;

    AXValue() = default;
    AXValue(std::string text) : v(std::move(text)) {}
    AXValue(const char *text) : v(std::string(text)) {}
    AXValue(std::string_view text) : v(std::string(text)) {}
    AXValue(double number) : v(number) {}
    AXValue(int number) : v(static_cast<double>(number)) {}
    AXValue(std::int64_t number) : v(static_cast<double>(number)) {}
    AXValue(bool flag) : v(flag) {}
    AXValue(AXUIElement element) : v(std::move(element)) {}
    AXValue(AXValueList list) : v(std::move(list)) {}
    AXValue(Point p) : v(p) {}
    AXValue(Size s) : v(s) {}
    AXValue(Rect r) : v(r) {}
    AXValue(AXRange r) : v(r) {}
    AXValue(TextRange r) : v(r.box()) {}
    AXValue(AXError e) : v(e) {}
    AXValue(ChunkedText text) : v(std::move(text)) {}

    template <class T> const T *get() const { return std::get_if<T>(&v); }
    bool operator==(const AXValue &) const = default;
};

template <class T> Result<T, AXError> AXUIElement::attribute(std::string_view name) const {
    auto value = attribute(name);
    if (!value)
        return fail(value.error());
    // Moved out: an editor's whole text is megabytes.
    if (T *typed = std::get_if<T>(&value->v))
        return std::move(*typed);
    return fail(AXError::success);
}

template <class T>
Result<T, AXError> AXUIElement::parameterizedAttribute(std::string_view name,
                                                       const AXValue &parameter) const {
    auto value = parameterizedAttribute(name, parameter);
    if (!value)
        return fail(value.error());
    if (T *typed = std::get_if<T>(&value->v))
        return std::move(*typed);
    return fail(AXError::success);
}

} // namespace tw::ax

template <> struct std::hash<tw::ax::AXUIElement> {
    std::size_t operator()(const tw::ax::AXUIElement &e) const { return e.hash(); }
};
