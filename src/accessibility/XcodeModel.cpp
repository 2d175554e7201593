#include "accessibility/XcodeModel.h"

#include "accessibility/Utf16.h"

#include <algorithm>
#include <mutex>

namespace tw::ax {

using Attributes = InMemoryAccessibility::Attributes;

struct XcodeModel::State {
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
    std::function<void()> writeHandler;
    std::function<void(const std::string &)> pressHandler;
    // The stored text as UTF-16, kept with every write, so that reading positions, selections and
    // the text itself never converts the whole text again.
    std::shared_ptr<const std::u16string> utf16 = std::make_shared<const std::u16string>();

    void wrote() {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex);
            handler = writeHandler;
        }
        if (handler)
            handler();
    }

    // The text as stored (UTF-8).
    std::string stored() const {
        auto v = desktop->get(editor, "AXValue");
        auto *s = v ? std::get_if<std::string>(&v->v) : nullptr;
        return s ? std::move(*s) : std::string();
    }

    TextRange selection() const {
        auto v = desktop->get(editor, "AXSelectedTextRange");
        const auto *r = v ? v->get<AXRange>() : nullptr;
        return r ? TextRange::of(*r) : TextRange{};
    }

    struct LineColumn {
        std::int64_t line = 0;
        std::int64_t column = 0;
    };

    static LineColumn lineAndColumn(const std::u16string &text, std::int64_t offset) {
        offset = std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text.size()));
        const auto begin = text.begin();
        const auto lines = std::count(begin, begin + offset, u'\n');
        const auto lastBreak = std::u16string_view(text).substr(0, offset).rfind(u'\n');
        const auto column =
            lastBreak == std::u16string_view::npos ? offset : offset - std::int64_t(lastBreak) - 1;
        return {std::int64_t(lines), column};
    }

    // What the line-and-column indicator shows for this selection.
    static std::string markText(const std::u16string &text, TextRange sel) {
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

    // Stores the new text and selection and posts what changed. `utf8` is the same text as `text`
    // when the caller has it already: texts run to megabytes, so none is converted twice. Call with
    // `mutex` held.
    void apply(std::shared_ptr<const std::u16string> shared, TextRange sel,
               std::optional<std::string> utf8 = std::nullopt) {
        const std::u16string &text = *shared;
        const bool textChanged = shared != utf16 && text != *utf16;
        const auto oldSel = selection();
        if (textChanged) {
            desktop->set(editor, "AXValue", AXValue(utf8 ? std::move(*utf8) : toUtf8(text)));
            desktop->set(editor, "AXNumberOfCharacters", AXValue(std::int64_t(text.size())));
            utf16 = std::move(shared);
        }
        desktop->set(editor, "AXSelectedTextRange", AXValue(sel));
        desktop->set(editor, "AXSelectedText", AXValue(toUtf8(text.substr(sel.lower, sel.length()))));
        const std::string newMark = markText(text, sel);
        const bool markChanged = desktop->get(mark, "AXValue") != std::optional<AXValue>(newMark);
        desktop->set(mark, "AXValue", AXValue(newMark));
        if (textChanged)
            desktop->post(editor, notification::valueChanged);
        if (sel != oldSel)
            desktop->post(editor, notification::selectedTextChanged);
        if (markChanged)
            desktop->post(mark, notification::valueChanged);
    }

    static TextRange clamp(TextRange r, std::int64_t size) {
        const auto lower = std::clamp<std::int64_t>(r.lower, 0, size);
        return {lower, std::clamp<std::int64_t>(r.upper, lower, size)};
    }

    Result<void, AXError> writeText(const AXValue &value) {
        const auto *s = value.get<std::string>();
        if (!s)
            return fail(AXError::illegalArgument);
        {
            std::lock_guard lock(mutex);
            auto text = std::make_shared<const std::u16string>(toUtf16(*s));
            const auto size = std::int64_t(text->size());
            apply(std::move(text), clamp(selection(), size), *s);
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
            if (r->location < 0 || r->length < 0 || r->location + r->length > std::int64_t(utf16->size()))
                return fail(AXError::illegalArgument);
            apply(utf16, TextRange::of(*r));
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
        std::shared_ptr<const std::u16string> shared;
        Geometry g;
        {
            std::lock_guard lock(mutex);
            shared = utf16;
            g = geometry;
        }
        const auto &text = *shared;
        if (r->location < 0 || r->length < 0 || r->location + r->length > std::int64_t(text.size()))
            return fail(AXError::illegalArgument);
        const auto start = lineAndColumn(text, r->location);
        const auto end = lineAndColumn(text, r->location + r->length);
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
    attributes.insert_or_assign("AXPosition", AXValue(Point{frame.x, frame.y}));
    attributes.insert_or_assign("AXSize", AXValue(Size{frame.width, frame.height}));
    return attributes;
}

std::string lastComponent(const std::string &url) {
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
    std::weak_ptr<State> weak = m_state;

    // Menu bar: Editor > TarnwickEditor > the extension's commands.
    s.menuBar = d.addElement(s.appElement, {{"AXRole", "AXMenuBar"}});
    for (const char *title : {"Xcode", "File", "Edit", "Editor", "Window", "Help"}) {
        auto item = d.addElement(s.menuBar, {{"AXRole", "AXMenuBarItem"}, {"AXTitle", title}});
        auto menu = d.addElement(item, {{"AXRole", "AXMenu"}, {"AXTitle", title}});
        if (std::string_view(title) != "Editor")
            continue;
        d.addElement(menu, {{"AXRole", "AXMenuItem"}, {"AXTitle", "Show Completions"}});
        auto submenuItem = d.addElement(menu, {{"AXRole", "AXMenuItem"}, {"AXTitle", "TarnwickEditor"}});
        auto submenu = d.addElement(submenuItem, {{"AXRole", "AXMenu"}, {"AXTitle", "TarnwickEditor"}});
        for (const auto &command : o.commands) {
            auto entry =
                d.addElement(submenu, {{"AXRole", "AXMenuItem"}, {"AXTitle", command}, {"AXEnabled", true}});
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
    if (o.document)
        windowAttributes.emplace("AXDocument", *o.document);
    s.window = d.addElement(s.appElement, framed(std::move(windowAttributes), o.windowFrame));
    s.workspaceChild =
        d.addElement(s.window, {{"AXRole", "AXGroup"}, {"AXDescription", o.workspacePath.value_or("")}});
    s.editorArea = d.addElement(s.window, {{"AXRole", "AXGroup"}, {"AXDescription", "editor area"}});
    s.scrollArea = d.addElement(s.editorArea, framed({{"AXRole", "AXScrollArea"}}, o.editorFrame));
    s.scrollBar = d.addElement(s.scrollArea, {{"AXRole", "AXScrollBar"}, {"AXValue", 0.0}});
    d.setWritable(s.scrollBar, "AXValue");
    d.set(s.scrollArea, "AXVerticalScrollBar", AXValue(s.scrollBar));
    s.editor = d.addElement(s.scrollArea, framed({{"AXRole", "AXTextArea"},
                                                  {"AXRoleDescription", "text entry area"},
                                                  {"AXDescription", "Source Editor"},
                                                  {"AXEnabled", true}},
                                                 o.editorFrame));
    s.debugBar = d.addElement(s.editorArea, {{"AXRole", "AXGroup"}, {"AXDescription", "debug bar"}});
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
        s.utf16 = std::make_shared<const std::u16string>(toUtf16(o.text));
        const auto &text = *s.utf16;
        d.set(s.editor, "AXValue", AXValue(o.text));
        d.set(s.editor, "AXSelectedTextRange", AXValue(AXRange{0, 0}));
        d.set(s.editor, "AXSelectedText", AXValue(""));
        d.set(s.editor, "AXNumberOfCharacters", AXValue(std::int64_t(text.size())));
        d.set(s.mark, "AXValue", AXValue(State::markText(text, {})));
    }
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
    d.setFocusedWindow(s.app.processIdentifier, s.window);
}

XcodeModel::~XcodeModel() {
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
    auto text = *s.utf16;
    const auto sel = State::clamp(s.selection(), std::int64_t(text.size()));
    const auto insert = toUtf16(typed);
    text.replace(sel.lower, sel.length(), insert);
    const auto caret = sel.lower + std::int64_t(insert.size());
    s.apply(std::make_shared<const std::u16string>(std::move(text)), {caret, caret});
}

void XcodeModel::select(TextRange range) {
    auto &s = *m_state;
    std::lock_guard lock(s.mutex);
    s.apply(s.utf16, State::clamp(range, std::int64_t(s.utf16->size())));
}

void XcodeModel::setText(std::string newText) {
    auto &s = *m_state;
    std::lock_guard lock(s.mutex);
    auto text = std::make_shared<const std::u16string>(toUtf16(newText));
    const auto size = std::int64_t(text->size());
    s.apply(std::move(text), State::clamp(s.selection(), size), std::move(newText));
}

void XcodeModel::showCompletionList(const std::vector<std::string> &items) {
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
        s.completion = container;
    }
    d.post(container, notification::created);
}

void XcodeModel::hideCompletionList() {
    std::optional<AXUIElement> container;
    {
        std::lock_guard lock(m_state->mutex);
        container = std::exchange(m_state->completion, std::nullopt);
    }
    if (container)
        m_state->desktop->removeElement(*container);
}

void XcodeModel::setDocument(std::optional<std::string> document) {
    auto &d = *m_state->desktop;
    d.set(m_state->window, "AXTitle", AXValue(document ? lastComponent(*document) : "Untitled"));
    d.set(m_state->window, "AXDocument", document ? std::optional<AXValue>(*document) : std::nullopt);
}

void XcodeModel::setWorkspacePath(std::optional<std::string> path) {
    m_state->desktop->set(m_state->workspaceChild, "AXDescription", AXValue(path.value_or("")));
}

void XcodeModel::edit(std::string newText, TextRange range) {
    auto &s = *m_state;
    std::lock_guard lock(s.mutex);
    auto text = std::make_shared<const std::u16string>(toUtf16(newText));
    const auto size = std::int64_t(text->size());
    s.apply(std::move(text), State::clamp(range, size), std::move(newText));
}

void XcodeModel::edit(std::shared_ptr<const std::u16string> text, TextRange range) {
    if (!text)
        text = std::make_shared<const std::u16string>();
    auto &s = *m_state;
    std::lock_guard lock(s.mutex);
    const auto size = std::int64_t(text->size());
    s.apply(std::move(text), State::clamp(range, size));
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
        s.geometry = geometry;
    }
    auto place = [&d](const AXUIElement &element, const Rect &frame) {
        d.set(element, "AXPosition", AXValue(Point{frame.x, frame.y}));
        d.set(element, "AXSize", AXValue(Size{frame.width, frame.height}));
    };
    place(s.window, geometry.windowFrame);
    place(s.scrollArea, geometry.editorFrame);
    place(s.editor, geometry.editorFrame);
    place(s.mark, geometry.markFrame);
}

void XcodeModel::onAccessibilityWrite(std::function<void()> handler) {
    std::lock_guard lock(m_state->mutex);
    m_state->writeHandler = std::move(handler);
}

void XcodeModel::onPress(std::function<void(const std::string &)> handler) {
    std::lock_guard lock(m_state->mutex);
    m_state->pressHandler = std::move(handler);
}

std::string XcodeModel::text() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->stored();
}

std::shared_ptr<const std::u16string> XcodeModel::text16() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->utf16;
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
