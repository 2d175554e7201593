/*
 * Simulates an editor application inside an InMemoryAccessibility desktop. The constructor
 * launches the application and builds its element tree: a menu bar, a window, and an editor area
 * holding the text area, a scroll bar and a line/column indicator. It also installs readers,
 * writers and parameterised attributes on the editor. The text lives in State as a ChunkedText
 * under its mutex, while the selection is stored as the editor's AXSelectedTextRange attribute.
 * Every edit goes through State::apply, which clamps and stores the selection, refreshes the
 * indicator and posts notifications. Writes arriving through accessibility also call the write
 * handler afterwards, but direct calls such as type() or select() do not.
 */
#include "accessibility/XcodeModel.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tw::ax {

using Attributes = InMemoryAccessibility::Attributes;

struct XcodeModel::State {
    // Shared with every attribute callback through a weak_ptr, so a callback that runs after the
    // model is gone fails with cannotComplete instead of touching freed state.
    std::shared_ptr<InMemoryAccessibility> desktop;
    Options options;
    RunningApplication app;
    AXUIElement appElement, menuBar, window, workspaceChild, editorArea, scrollArea, scrollBar, editor,
        debugBar, mark;

    // Serialises edits (read, change, write back) and guards the fields below.
    mutable std::mutex mutex;
    std::vector<std::string> presses;
    std::optional<AXUIElement> completion;
    Geometry geometry;
    // Both handlers are copied out under the lock and called after it is released. A handler may
    // then call back into methods that take this same non-recursive mutex.
    std::function<void()> writeHandler;
    std::function<void(const std::string &)> pressHandler;
    // The text. Its value as one UTF-8 string is made only when it is read, straight from the
    // blocks, into the string the reader takes away: nothing of it is kept here.
    ChunkedText text;

    void wrote() {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex);
            handler = writeHandler;
        }
        if (handler)
            handler();
    }

    // A copy of the text, to be read outside the lock (it costs the row of blocks).
    ChunkedText snapshot() const {
        std::lock_guard lock(mutex);
        return text;
    }

    // The whole text as one string, made outside the lock.
    std::string value() const { return snapshot().utf8(); }

    // A whole number given as a parameter.
    static std::optional<std::int64_t> integer(const AXValue &v) {
        const auto *d = v.get<double>();
        // The check rejects fractions, and magnitudes above 9e15, which keeps results below 2^53
        // where every whole double converts exactly. For example, 3.0 gives 3, while 2.5, or a
        // value that is not a double, gives none.
        if (!d || *d != std::floor(*d) || std::abs(*d) > 9e15)
            return std::nullopt;
        return static_cast<std::int64_t>(*d);
    }

    TextRange selection() const {
        // The selection is not a field. It is read back from the editor's attribute, and apply is
        // the code that writes it.
        auto v = desktop->get(editor, "AXSelectedTextRange");
        const auto *r = v ? v->get<AXRange>() : nullptr;
        return r ? TextRange::of(*r) : TextRange{};
    }

    struct LineColumn {
        std::int64_t line = 0;
        std::int64_t column = 0;
    };

    static LineColumn lineAndColumn(const ChunkedText &text, std::int64_t offset) {
        // An out-of-range offset is pinned to the nearest end of the text rather than rejected.
        offset = std::clamp<std::int64_t>(offset, 0, text.size());
        const std::int64_t line = text.lineOf(offset);
        return {line, offset - text.lineStart(line)};
    }

    // What the line-and-column indicator shows for this selection.
    static std::string markText(const ChunkedText &text, TextRange sel) {
        if (sel.length() == 0) {
            const auto at = lineAndColumn(text, sel.lower);
            return "Line: " + std::to_string(at.line + 1) + "  Col: " + std::to_string(at.column + 1);
        }
        const auto first = lineAndColumn(text, sel.lower).line;
        const auto last = lineAndColumn(text, sel.upper).line;
        if (last > first)
            return std::to_string(last - first + 1) + " lines";
        return std::to_string(sel.length()) + " characters";
    }

    static TextRange clamp(TextRange r, std::int64_t size) {
        // The upper bound is clamped from `lower` up, so the result never runs backwards. Example
        // with size 10: {12, 5} becomes {10, 10}.
        const auto lower = std::clamp<std::int64_t>(r.lower, 0, size);
        return {lower, std::clamp<std::int64_t>(r.upper, lower, size)};
    }

    // Takes the edit done to `text` (`textChanged` when it changed) and the new selection, and
    // posts what changed. Call with `mutex` held.
    void apply(bool textChanged, TextRange sel) {
        sel = clamp(sel, text.size());
        // This reads the old selection before it is overwritten, so a change can be told apart
        // from a rewrite of the same range.
        const auto oldSel = selection();
        desktop->set(editor, "AXSelectedTextRange", AXValue(sel));
        const std::string newMark = markText(text, sel);
        // This compares against the indicator's old value before setting the new one, so a
        // repeated text posts nothing for the indicator.
        const bool markChanged = desktop->get(mark, "AXValue") != std::optional<AXValue>(newMark);
        desktop->set(mark, "AXValue", AXValue(newMark));
        // Notifications are posted only for what actually differs, in this order: text, selection,
        // indicator.
        if (textChanged)
            desktop->post(editor, notification::valueChanged);
        if (sel != oldSel)
            desktop->post(editor, notification::selectedTextChanged);
        if (markChanged)
            desktop->post(mark, notification::valueChanged);
    }

    // Replaces the whole text; `textChanged` is false when it holds the same.
    void replaceAll(ChunkedText newText, TextRange sel) {
        // Writing back an identical text still applies the selection, but does not post
        // valueChanged.
        const bool changed = !(newText == text);
        if (changed)
            text = std::move(newText);
        apply(changed, sel);
    }

    Result<void, AXError> writeText(const AXValue &value) {
        const auto *s = value.get<std::string>();
        if (!s)
            return fail(AXError::illegalArgument);
        // The string is parsed into blocks before the lock is taken, so a large write does not
        // hold the mutex while it is split.
        ChunkedText newText(*s);
        {
            std::lock_guard lock(mutex);
            // Keeps the current selection, which apply then clamps to the new text's size.
            replaceAll(std::move(newText), selection());
        }
        wrote();
        return {};
    }

    // The whole text written as it is held elsewhere: its blocks are shared, nothing is parsed.
    Result<void, AXError> writeHeldText(const AXValue &value) {
        const auto *held = value.get<ChunkedText>();
        if (!held)
            return fail(AXError::illegalArgument);
        {
            std::lock_guard lock(mutex);
            replaceAll(*held, selection());
        }
        wrote();
        return {};
    }

    Result<void, AXError> writeSelection(const AXValue &value) {
        const auto *r = value.get<AXRange>();
        if (!r)
            return fail(AXError::illegalArgument);
        {
            std::lock_guard lock(mutex);
            // Unlike select(), which clamps, an out-of-range selection written through
            // accessibility is rejected and changes nothing.
            if (r->location < 0 || r->length < 0 || r->location + r->length > text.size())
                return fail(AXError::illegalArgument);
            apply(false, TextRange::of(*r));
        }
        wrote();
        return {};
    }

    // The bounds of a range as a monospaced editor lays it out: one line gives the exact box, several
    // lines give the full editor width over those lines.
    Result<AXValue, AXError> bounds(const AXValue &parameter) const {
        const auto *r = parameter.get<AXRange>();
        if (!r)
            return fail(AXError::illegalArgument);
        ChunkedText copy;
        Geometry g;
        {
            std::lock_guard lock(mutex);
            // Copies the text and geometry under the lock and lays them out after releasing it.
            copy = text;
            g = geometry;
        }
        if (r->location < 0 || r->length < 0 || r->location + r->length > copy.size())
            return fail(AXError::illegalArgument);
        const auto start = lineAndColumn(copy, r->location);
        const auto end = lineAndColumn(copy, r->location + r->length);
        const double top = g.textOrigin.y + double(start.line) * g.lineHeight;
        if (end.line == start.line) {
            return AXValue(Rect{g.textOrigin.x + double(start.column) * g.characterWidth, top,
                                double(r->length) * g.characterWidth, g.lineHeight});
        }
        return AXValue(Rect{g.editorFrame.x, top, g.editorFrame.width,
                            double(end.line - start.line + 1) * g.lineHeight});
    }
};

namespace {

Attributes framed(Attributes attributes, Rect frame) {
    // insert_or_assign overrides any position or size already in the attributes.
    attributes.insert_or_assign("AXPosition", AXValue(Point{frame.x, frame.y}));
    attributes.insert_or_assign("AXSize", AXValue(Size{frame.width, frame.height}));
    return attributes;
}

std::string lastComponent(const std::string &url) {
    // "/a/b/c.swift" gives "c.swift", a string without "/" is returned whole, and a trailing "/"
    // gives "".
    auto slash = url.find_last_of('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

} // namespace

XcodeModel::XcodeModel(std::shared_ptr<InMemoryAccessibility> desktop, Options options)
    : m_state(std::make_shared<State>()) {
    auto &s = *m_state;
    s.desktop = std::move(desktop);
    s.options = std::move(options);
    auto &d = *s.desktop;
    const auto &o = s.options;
    s.app = d.launch(o.bundleIdentifier, o.name);
    s.appElement = *d.applicationElement(s.app.processIdentifier);
    // Callbacks capture this weak pointer rather than `m_state`, so the desktop's callbacks do not
    // keep State alive.
    std::weak_ptr<State> weak = m_state;

    // Menu bar: Editor > TarnwickEditor > the extension's commands.
    s.menuBar = d.addElement(s.appElement, {{"AXRole", "AXMenuBar"}});
    for (const char *title : {"Xcode", "File", "Edit", "Editor", "Window", "Help"}) {
        auto item = d.addElement(s.menuBar, {{"AXRole", "AXMenuBarItem"}, {"AXTitle", title}});
        auto menu = d.addElement(item, {{"AXRole", "AXMenu"}, {"AXTitle", title}});
        // Only the "Editor" menu gets items. The other menus stay empty.
        if (std::string_view(title) != "Editor")
            continue;
        d.addElement(menu, {{"AXRole", "AXMenuItem"}, {"AXTitle", "Show Completions"}});
        auto submenuItem = d.addElement(menu, {{"AXRole", "AXMenuItem"}, {"AXTitle", "TarnwickEditor"}});
        auto submenu = d.addElement(submenuItem, {{"AXRole", "AXMenu"}, {"AXTitle", "TarnwickEditor"}});
        for (const auto &command : o.commands) {
            auto entry =
                d.addElement(submenu, {{"AXRole", "AXMenuItem"}, {"AXTitle", command}, {"AXEnabled", true}});
            // Each press records its command and then runs the press handler outside the lock.
            d.setAction(entry, kPressAction, [weak, command]() -> Result<void, AXError> {
                auto state = weak.lock();
                if (!state)
                    return fail(AXError::cannotComplete);
                std::function<void(const std::string &)> handler;
                {
                    std::lock_guard lock(state->mutex);
                    state->presses.push_back(command);
                    handler = state->pressHandler;
                }
                if (handler)
                    handler(command);
                return {};
            });
        }
    }

    // The window: the announced path, then the editor area with the editor and the debug bar.
    Attributes windowAttributes{{"AXRole", "AXWindow"},
                                {"AXTitle", o.document ? lastComponent(*o.document) : "Untitled"}};
    // AXDocument is present only when a document is given. The title falls back to "Untitled"
    // either way.
    if (o.document)
        windowAttributes.emplace("AXDocument", *o.document);
    s.window = d.addElement(s.appElement, framed(std::move(windowAttributes), o.windowFrame));
    s.workspaceChild =
        d.addElement(s.window, {{"AXRole", "AXGroup"}, {"AXDescription", o.workspacePath.value_or("")}});
    s.editorArea = d.addElement(s.window, {{"AXRole", "AXGroup"}, {"AXDescription", "editor area"}});
    s.scrollArea = d.addElement(s.editorArea, framed({{"AXRole", "AXScrollArea"}}, o.editorFrame));
    s.scrollBar = d.addElement(s.scrollArea, {{"AXRole", "AXScrollBar"}, {"AXValue", 0.0}});
    // The scroll bar's value is writable and is linked to its scroll area as AXVerticalScrollBar.
    d.setWritable(s.scrollBar, "AXValue");
    d.set(s.scrollArea, "AXVerticalScrollBar", AXValue(s.scrollBar));
    s.editor = d.addElement(s.scrollArea, framed({{"AXRole", "AXTextArea"},
                                                  {"AXRoleDescription", "text entry area"},
                                                  {"AXDescription", "Source Editor"},
                                                  {"AXEnabled", true}},
                                                 o.editorFrame));
    s.debugBar = d.addElement(s.editorArea, {{"AXRole", "AXGroup"}, {"AXDescription", "debug bar"}});
    // A 120×16 box just past the editor's bottom-right corner. For an editor at {0, 0, 800, 600}
    // it is {680, 604, 120, 16}.
    const Rect markFrame{o.editorFrame.x + o.editorFrame.width - 120,
                         o.editorFrame.y + o.editorFrame.height + 4, 120, 16};
    s.geometry = {.windowFrame = o.windowFrame,
                  .editorFrame = o.editorFrame,
                  .markFrame = markFrame,
                  .textOrigin = {o.editorFrame.x, o.editorFrame.y},
                  .lineHeight = o.lineHeight,
                  .characterWidth = o.characterWidth};
    s.mark = d.addElement(s.debugBar, framed({{"AXRole", "AXStaticText"}}, markFrame));
    {
        std::lock_guard lock(s.mutex);
        // Prefers a ready ChunkedText from the options over parsing their string. The empty
        // selection below makes the indicator show "Line: 1  Col: 1".
        s.text = o.content ? *o.content : ChunkedText(o.text);
        d.set(s.editor, "AXSelectedTextRange", AXValue(AXRange{0, 0}));
        d.set(s.mark, "AXValue", AXValue(State::markText(s.text, {})));
    }
    // The text's attributes are made when they are read, from the text of that moment.
    d.setReadable(s.editor, "AXValue", [weak]() -> Result<AXValue, AXError> {
        auto state = weak.lock();
        if (!state)
            return fail(AXError::cannotComplete);
        return AXValue(state->value());
    });
    // The text as it is held, its blocks shared: the command line reads and writes the whole text
    // this way without making it into one string.
    d.setReadable(s.editor, kValueText, [weak]() -> Result<AXValue, AXError> {
        auto state = weak.lock();
        if (!state)
            return fail(AXError::cannotComplete);
        return AXValue(state->snapshot());
    });
    d.setWritable(s.editor, kValueText, [weak](const AXValue &v) -> Result<void, AXError> {
        auto state = weak.lock();
        if (!state)
            return fail(AXError::cannotComplete);
        return state->writeHeldText(v);
    });
    // The text's hash, costing only the blocks changed since it was last asked for.
    d.setReadable(s.editor, kValueDigest, [weak]() -> Result<AXValue, AXError> {
        auto state = weak.lock();
        if (!state)
            return fail(AXError::cannotComplete);
        return AXValue(std::to_string(state->snapshot().digest()));
    });
    d.setParameterized(s.editor, kLineForIndex, [weak](const AXValue &v) -> Result<AXValue, AXError> {
        auto state = weak.lock();
        if (!state)
            return fail(AXError::cannotComplete);
        const ChunkedText text = state->snapshot();
        const auto index = State::integer(v);
        // An index equal to the text's size is accepted, so a caret at the very end still has a
        // line.
        if (!index || *index < 0 || *index > text.size())
            return fail(AXError::illegalArgument);
        return AXValue(text.lineOf(*index));
    });
    d.setParameterized(s.editor, kRangeForLine, [weak](const AXValue &v) -> Result<AXValue, AXError> {
        auto state = weak.lock();
        if (!state)
            return fail(AXError::cannotComplete);
        const ChunkedText text = state->snapshot();
        const auto line = State::integer(v);
        if (!line || *line < 0 || *line >= text.lineCount())
            return fail(AXError::illegalArgument);
        const std::int64_t start = text.lineStart(*line);
        // With its line feed, when it has one.
        const std::int64_t end = std::min(text.lineEnd(*line) + 1, text.size());
        return AXValue(AXRange{start, end - start});
    });
    d.setParameterized(s.editor, kStringForRange, [weak](const AXValue &v) -> Result<AXValue, AXError> {
        auto state = weak.lock();
        if (!state)
            return fail(AXError::cannotComplete);
        const auto *r = v.get<AXRange>();
        const ChunkedText text = state->snapshot();
        if (!r || r->location < 0 || r->length < 0 || r->location + r->length > text.size())
            return fail(AXError::illegalArgument);
        return AXValue(text.utf8(r->location, r->location + r->length));
    });
    d.setReadable(s.editor, "AXNumberOfCharacters", [weak]() -> Result<AXValue, AXError> {
        auto state = weak.lock();
        if (!state)
            return fail(AXError::cannotComplete);
        // Reads the size under the lock without copying the blocks.
        std::lock_guard lock(state->mutex);
        return AXValue(state->text.size());
    });
    d.setReadable(s.editor, "AXSelectedText", [weak]() -> Result<AXValue, AXError> {
        auto state = weak.lock();
        if (!state)
            return fail(AXError::cannotComplete);
        std::lock_guard lock(state->mutex);
        // Clamped so that a selection outliving a shorter text never reads past the end.
        const TextRange sel = State::clamp(state->selection(), state->text.size());
        return AXValue(state->text.utf8(sel.lower, sel.upper));
    });
    d.setWritable(s.editor, "AXValue", [weak](const AXValue &v) -> Result<void, AXError> {
        auto state = weak.lock();
        if (!state)
            return fail(AXError::cannotComplete);
        return state->writeText(v);
    });
    d.setWritable(s.editor, "AXSelectedTextRange", [weak](const AXValue &v) -> Result<void, AXError> {
        auto state = weak.lock();
        if (!state)
            return fail(AXError::cannotComplete);
        return state->writeSelection(v);
    });
    // The editor keeps one selection: the first range written wins.
    d.setWritable(s.editor, "AXSelectedTextRanges", [weak](const AXValue &v) -> Result<void, AXError> {
        auto state = weak.lock();
        if (!state)
            return fail(AXError::cannotComplete);
        const auto *list = v.get<AXValueList>();
        // An empty list is rejected, and `front()` is then checked by writeSelection to be a
        // range.
        if (!list || list->empty())
            return fail(AXError::illegalArgument);
        return state->writeSelection(list->front());
    });
    d.setParameterized(s.editor, kBoundsForRange, [weak](const AXValue &v) -> Result<AXValue, AXError> {
        auto state = weak.lock();
        if (!state)
            return fail(AXError::cannotComplete);
        return state->bounds(v);
    });
    // Focuses the window only after all of the editor's attributes are installed.
    d.setFocusedWindow(s.app.processIdentifier, s.window);
}

XcodeModel::~XcodeModel() {
    // Removes the application from the desktop. Callbacks still registered there then find State
    // gone.
    m_state->desktop->terminate(m_state->app.processIdentifier);
}

const RunningApplication &XcodeModel::app() const {
    return m_state->app;
}
AXUIElement XcodeModel::applicationElement() const {
    return m_state->appElement;
}
AXUIElement XcodeModel::window() const {
    return m_state->window;
}
AXUIElement XcodeModel::editorArea() const {
    return m_state->editorArea;
}
AXUIElement XcodeModel::editor() const {
    return m_state->editor;
}
AXUIElement XcodeModel::debugBar() const {
    return m_state->debugBar;
}
AXUIElement XcodeModel::locationMark() const {
    return m_state->mark;
}
AXUIElement XcodeModel::menuBar() const {
    return m_state->menuBar;
}
AXUIElement XcodeModel::verticalScrollBar() const {
    return m_state->scrollBar;
}

std::optional<AXUIElement> XcodeModel::completionList() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->completion;
}

void XcodeModel::activate() {
    m_state->desktop->activate(m_state->app.processIdentifier);
}

void XcodeModel::focusEditor() {
    focus(m_state->editor);
}

void XcodeModel::focus(const AXUIElement &element) {
    m_state->desktop->setFocusedElement(m_state->app.processIdentifier, element);
}

void XcodeModel::type(std::string_view typed) {
    auto &s = *m_state;
    std::lock_guard lock(s.mutex);
    const auto sel = State::clamp(s.selection(), s.text.size());
    const auto before = s.text.size();
    s.text.replace(sel.lower, sel.upper, typed);
    // The caret lands after the inserted text. Example: "hello" with 1..3 replaced by "XYZ" gives
    // size 6 and caret 3 + 6 - 5 = 4.
    const auto caret = sel.upper + s.text.size() - before;
    // Counts as a change when something was removed or inserted. Typing "" over a caret changes
    // only the selection.
    s.apply(sel.length() > 0 || !typed.empty(), {caret, caret});
}

void XcodeModel::select(TextRange range) {
    auto &s = *m_state;
    std::lock_guard lock(s.mutex);
    // Out-of-range ranges are clamped by apply, and the write handler is not called.
    s.apply(false, range);
}

void XcodeModel::setText(std::string newText) {
    auto &s = *m_state;
    // Parsed before the lock is taken, and the current selection is kept, clamped to the new size.
    ChunkedText text(newText);
    std::lock_guard lock(s.mutex);
    s.replaceAll(std::move(text), s.selection());
}

void XcodeModel::showCompletionList(const std::vector<std::string> &items) {
    // Removes any list already shown, so at most one exists at a time.
    hideCompletionList();
    auto &s = *m_state;
    auto &d = *s.desktop;
    auto container = d.addElement(s.appElement, {{"AXRole", "AXWindow"}, {"AXIdentifier", "_NS:8"}});
    auto scroll = d.addElement(container, {{"AXRole", "AXScrollArea"}});
    auto table = d.addElement(scroll, {{"AXRole", "AXTable"}, {"AXIdentifier", "_XC_COMPLETION_TABLE_"}});
    for (const auto &item : items) {
        auto row = d.addElement(table, {{"AXRole", "AXRow"}});
        d.addElement(row, {{"AXRole", "AXStaticText"}, {"AXValue", item}});
    }
    {
        std::lock_guard lock(s.mutex);
        // The list is stored before `created` is posted, so an observer of that notification
        // already finds it through completionList().
        s.completion = container;
    }
    d.post(container, notification::created);
}

void XcodeModel::hideCompletionList() {
    std::optional<AXUIElement> container;
    {
        std::lock_guard lock(m_state->mutex);
        // Taken out under the lock and removed outside it. When no list is shown, nothing happens.
        container = std::exchange(m_state->completion, std::nullopt);
    }
    if (container)
        m_state->desktop->removeElement(*container);
}

void XcodeModel::setDocument(std::optional<std::string> document) {
    auto &d = *m_state->desktop;
    d.set(m_state->window, "AXTitle", AXValue(document ? lastComponent(*document) : "Untitled"));
    // With no document, none is passed for AXDocument, and the title goes back to "Untitled".
    d.set(m_state->window, "AXDocument", document ? std::optional<AXValue>(*document) : std::nullopt);
}

void XcodeModel::setWorkspacePath(std::optional<std::string> path) {
    m_state->desktop->set(m_state->workspaceChild, "AXDescription", AXValue(path.value_or("")));
}

void XcodeModel::edit(std::string newText, TextRange range) {
    auto &s = *m_state;
    ChunkedText text(newText);
    std::lock_guard lock(s.mutex);
    // Replaces the whole text and sets the selection to `range`, clamped to the new size.
    s.replaceAll(std::move(text), range);
}

void XcodeModel::replace(TextRange range, std::string_view inserted, TextRange selection) {
    auto &s = *m_state;
    std::lock_guard lock(s.mutex);
    // `range` is clamped against the old text. `selection` is clamped later, in apply, against the
    // new text.
    range = State::clamp(range, s.text.size());
    s.text.replace(range.lower, range.upper, inserted);
    s.apply(range.length() > 0 || !inserted.empty(), selection);
}

void XcodeModel::replace(TextRange range, const ChunkedText &inserted, TextRange selection) {
    auto &s = *m_state;
    std::lock_guard lock(s.mutex);
    range = State::clamp(range, s.text.size());
    s.text.replace(range.lower, range.upper, inserted);
    s.apply(range.length() > 0 || !inserted.empty(), selection);
}

XcodeModel::Geometry XcodeModel::geometry() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->geometry;
}

void XcodeModel::setGeometry(const Geometry &geometry) {
    auto &s = *m_state;
    auto &d = *s.desktop;
    {
        std::lock_guard lock(s.mutex);
        // Stored under the lock so later bounds requests use it. `textOrigin` is taken as given
        // and not derived from `editorFrame`.
        s.geometry = geometry;
    }
    auto place = [&d](const AXUIElement &element, const Rect &frame) {
        d.set(element, "AXPosition", AXValue(Point{frame.x, frame.y}));
        d.set(element, "AXSize", AXValue(Size{frame.width, frame.height}));
    };
    // Only these four elements are moved. The editor area and the debug bar have no frames to
    // update.
    place(s.window, geometry.windowFrame);
    place(s.scrollArea, geometry.editorFrame);
    place(s.editor, geometry.editorFrame);
    place(s.mark, geometry.markFrame);
}

void XcodeModel::onAccessibilityWrite(std::function<void()> handler) {
    std::lock_guard lock(m_state->mutex);
    // Replaces any earlier handler, since only one is kept.
    m_state->writeHandler = std::move(handler);
}

void XcodeModel::onPress(std::function<void(const std::string &)> handler) {
    std::lock_guard lock(m_state->mutex);
    m_state->pressHandler = std::move(handler);
}

std::string XcodeModel::text() const {
    // The string is built from a snapshot, outside the lock.
    return m_state->value();
}

ChunkedText XcodeModel::content() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->text;
}

TextRange XcodeModel::selection() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->selection();
}

std::vector<std::string> XcodeModel::presses() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->presses;
}

} // namespace tw::ax
