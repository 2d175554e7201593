/*
 * Checks the JSON shapes exchanged with the language server. decodeAs turns a response into an
 * endpoint's typed Response, fails on a missing required key or a wrong type, and skips unknown
 * keys. Each endpoint's params() builds the request body. CopilotDocument::make is checked for how
 * it derives the relative path, cursor position, indentation and language id from a file URL, a
 * root URL and the editor context. languageIdForExtension is checked for its exact, case-sensitive
 * mapping.
 */
#include "copilot/CopilotDocument.h"
#include "copilot/DecodeAs.h"
#include "copilot/Endpoints.h"
#include "copilot/LanguageId.h"

#include <gtest/gtest.h>

using namespace tw::copilot;
using nlohmann::json;

namespace {

using Context = tw::ax::SourceEditor::Context;

// Every test URL is known to parse, so the optional is dereferenced without a check.
tw::FileURL url(const std::string &text) {
    return *tw::FileURL::parse(text);
}

// Reports only whether decoding succeeded, for cases where the failure's details do not matter.
template <class T> bool decodes(const json &j) {
    return decodeAs<T>(j).has_value();
}

TEST(Protocol, StatusAnswers) {
    using Status = endpoints::CheckStatus::Response;
    // user may be absent or null, and both decode to nullopt. The third case shows that an unknown
    // key such as extra is ignored.
    EXPECT_EQ(*decodeAs<Status>({{"status", "NotSignedIn"}}),
              (Status{SignStatus::NotSignedIn, std::nullopt}));
    EXPECT_EQ(*decodeAs<Status>({{"status", "NotSignedIn"}, {"user", nullptr}}),
              (Status{SignStatus::NotSignedIn, std::nullopt}));
    EXPECT_EQ(*decodeAs<Status>({{"status", "OK"}, {"user", "octo"}, {"extra", 1}}),
              (Status{SignStatus::OK, "octo"}));
    // States beyond the two the client acts on still decode.
    EXPECT_EQ(decodeAs<Status>({{"status", "NotAuthorized"}, {"user", "octo"}})->status,
              SignStatus::NotAuthorized);
    // SignStatus compares its text exactly, so a lower-case ok is a different status from OK.
    EXPECT_NE(SignStatus{"ok"}, SignStatus::OK);
    EXPECT_FALSE(decodes<Status>({{"status", 1}}));
    EXPECT_FALSE(decodes<Status>(json::object()));
    EXPECT_FALSE(decodes<Status>("OK"));
    // Encoding leaves an empty user out instead of writing null.
    EXPECT_EQ(json(Status{SignStatus::NotSignedIn, std::nullopt}), (json{{"status", "NotSignedIn"}}));

    using Confirm = endpoints::SignInConfirm::Response;
    // Unlike the status answer, the confirm answer requires user.
    EXPECT_FALSE(decodes<Confirm>({{"status", "OK"}}));
    EXPECT_EQ(*decodeAs<Confirm>({{"status", "OK"}, {"user", "octo"}}), (Confirm{SignStatus::OK, "octo"}));
    EXPECT_EQ(decodeAs<endpoints::SignOut::Response>({{"status", "NotSignedIn"}})->status,
              SignStatus::NotSignedIn);
    // Only runtimeVersion and version are kept, in that order in the Response; buildType is read
    // past.
    EXPECT_EQ(*decodeAs<endpoints::GetVersion::Response>(
                  {{"version", "1.367.0"}, {"buildType", "prod"}, {"runtimeVersion", "node/20.20.2"}}),
              (endpoints::GetVersion::Response{"node/20.20.2", "1.367.0"}));
}

TEST(Protocol, SignInInitiateAnswers) {
    using Initiate = endpoints::SignInInitiate::Response;
    const json full = {{"expiresIn", 899},
                       {"interval", 5},
                       {"status", "PromptUserDeviceFlow"},
                       {"userCode", "ABCD-1234"},
                       {"verificationUri", "https://github.com/login/device"}};
    EXPECT_EQ(*decodeAs<Initiate>(full),
              (Initiate{899, 5, "PromptUserDeviceFlow", "ABCD-1234", "https://github.com/login/device", {}}));
    // With status PromptUserDeviceFlow, removing any single key, status included, makes decoding
    // fail.
    for (const auto &[key, value] : full.items()) {
        SCOPED_TRACE(key);
        json partial = full;
        partial.erase(key);
        EXPECT_FALSE(decodes<Initiate>(partial));
    }
    // Signed in already: no device code comes, and that is not a failure.
    const auto already = decodeAs<Initiate>({{"status", "AlreadySignedIn"}, {"user", "octo"}});
    ASSERT_TRUE(already);
    EXPECT_EQ(already->user, "octo");
    // Fields the answer lacks are left at their empty defaults.
    EXPECT_EQ(already->verificationUri, "");
}

TEST(Protocol, CompletionAnswers) {
    using Response = endpoints::GetCompletionsCycling::Response;
    const json item = {
        {"displayText", "x"},
        {"docVersion", 0},
        {"position", {{"line", 1}, {"character", 2}}},
        {"range", {{"start", {{"line", 1}, {"character", 0}}}, {"end", {{"line", 1}, {"character", 2}}}}},
        {"text", "x = 1"},
        {"uuid", "u-1"}};
    json extra = item;
    // score is unknown to Completion. It is ignored when decoding and absent when the completion
    // is encoded again, so the re-encoded form equals item.
    extra["score"] = 0.5;
    const auto decoded = decodeAs<Response>({{"completions", {extra}}});
    ASSERT_TRUE(decoded);
    const Completion expected{"x", 0, {1, 2}, {{1, 0}, {1, 2}}, "x = 1", "u-1"};
    EXPECT_EQ(decoded->completions, std::vector<Completion>{expected});
    EXPECT_EQ(json(decoded->completions[0]), item);
    EXPECT_TRUE(decodeAs<Response>({{"completions", json::array()}})->completions.empty());
    EXPECT_FALSE(decodes<Response>(json::object()));
    json bad = item;
    bad.erase("uuid");
    // One bad element fails the whole list; the good element before it does not rescue the decode.
    EXPECT_FALSE(decodes<Response>({{"completions", {item, bad}}}));
    bad = item;
    // docVersion must be a JSON number; numeric text is refused.
    bad["docVersion"] = "0";
    EXPECT_FALSE(decodes<Response>({{"completions", {bad}}}));
    Completion other = expected;
    other.docVersion = 1;
    EXPECT_NE(other, expected);
    // EmptyResponse accepts any result at all, including null, a string and a number.
    for (const json &result : {json("OK"), json::object(), json(3), json()})
        EXPECT_TRUE(decodes<EmptyResponse>(result));
}

TEST(Protocol, RequestParams) {
    EXPECT_EQ(endpoints::GetVersion{}.params(), json::object());
    EXPECT_EQ(endpoints::SignInConfirm{}.params(), json::object());
    EXPECT_EQ(endpoints::NotifyAccepted{"u-1"}.params(), (json{{"uuid", "u-1"}}));
    EXPECT_EQ(endpoints::NotifyRejected{{"u-2"}}.params(), (json{{"uuids", {"u-2"}}}));
    // Only the plugin version comes from the argument; the editor's name and version and the
    // plugin's name are fixed.
    EXPECT_EQ(endpoints::SetEditorInfo{"2.1.0"}.params(),
              (json{{"editorInfo", {{"name", "Xcode"}, {"version", "15.0.0"}}},
                    {"editorPluginInfo", {{"name", "Tarnwick"}, {"version", "2.1.0"}}}}));
    Context editor;
    editor.selects = {{{12, 4}, {12, 4}}};
    const auto doc = CopilotDocument::make(url("file:///Users/dev/App/Sources/main.c"),
                                           url("file:///Users/dev/App/"), editor);
    const json params = endpoints::GetCompletionsCycling{doc}.params();
    // The document is described twice. textDocument carries uri, relativePath and version. doc
    // adds indentation, position and languageId. version starts at 0.
    EXPECT_EQ(params, (json{{"textDocument",
                             {{"relativePath", "Sources/main.c"},
                              {"uri", "file:///Users/dev/App/Sources/main.c"},
                              {"version", 0}}},
                            {"position", {{"line", 12}, {"character", 4}}},
                            {"doc",
                             {{"uri", "file:///Users/dev/App/Sources/main.c"},
                              {"relativePath", "Sources/main.c"},
                              {"insertSpaces", true},
                              {"tabSize", 4},
                              {"indentSize", 4},
                              {"position", {{"line", 12}, {"character", 4}}},
                              {"version", 0},
                              {"languageId", "c"}}}}));
    // The params decode back into an equal CopilotDocument, so encoding and decoding agree on
    // every field.
    EXPECT_EQ(params.get<CopilotDocument>(), doc);
}

TEST(Protocol, DocumentPositionAndRelativePath) {
    struct Case {
        const char *name;
        std::string file, root;
        std::vector<tw::ax::SourceEditor::Range> selects;
        std::string relativePath;
        Position position;
    };
    const std::string main = "file:///Users/dev/App/Sources/main.c";
    // position takes the first selection's start line with its end character, so {3,10}-{5,2}
    // gives {3,2}. Later selections are ignored, and no selection gives {0,0}. The relative path
    // removes the root's text as a plain prefix. A root without a trailing slash therefore leaves
    // a leading slash. A file outside the root keeps its whole URL, and percent escapes are not
    // decoded.
    const std::vector<Case> cases = {
        {"caret", main, "file:///Users/dev/App/", {{{12, 4}, {12, 4}}}, "Sources/main.c", {12, 4}},
        {"selection: start line, end character",
         main,
         "file:///Users/dev/App/",
         {{{3, 10}, {5, 2}}, {{9, 9}, {9, 9}}},
         "Sources/main.c",
         {3, 2}},
        {"no selection", main, "file:///Users/dev/App/", {}, "Sources/main.c", {0, 0}},
        {"root without slash", main, "file:///Users/dev/App", {}, "/Sources/main.c", {0, 0}},
        {"outside the root", "file:///tmp/x.c", "file:///Users/dev/App/", {}, "file:///tmp/x.c", {0, 0}},
        {"blank stays encoded",
         "file:///Users/dev/My%20App/a.swift",
         "file:///Users/dev/",
         {},
         "My%20App/a.swift",
         {0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Context editor;
        editor.selects = c.selects;
        const auto d = CopilotDocument::make(url(c.file), url(c.root), editor);
        EXPECT_EQ(d.textDocument.relativePath, c.relativePath);
        EXPECT_EQ(d.doc.relativePath, c.relativePath);
        EXPECT_EQ(d.textDocument.uri, c.file);
        EXPECT_EQ(d.doc.uri, c.file);
        EXPECT_EQ(d.position, c.position);
        EXPECT_EQ(d.doc.position, c.position);
    }
    Context tabs;
    // Tabs for indent turn insertSpaces off, and tab width and indent width are passed through
    // separately.
    tabs.usesTabsForIndent = true;
    tabs.tabWidth = 8;
    tabs.indentWidth = 2;
    const auto d = CopilotDocument::make(url(main), tw::FileURL(), tabs);
    EXPECT_FALSE(d.doc.insertSpaces);
    EXPECT_EQ(d.doc.tabSize, 8);
    EXPECT_EQ(d.doc.indentSize, 2);
    EXPECT_EQ(d.doc.relativePath, "Users/dev/App/Sources/main.c");
    EXPECT_EQ(d.doc.languageId, "c");
    // A name with no extension gives plaintext. So does one whose last extension is unknown, such
    // as config in a.dll.config.
    EXPECT_EQ(CopilotDocument::make(url("file:///p/Makefile"), tw::FileURL(), tabs).doc.languageId,
              "plaintext");
    EXPECT_EQ(CopilotDocument::make(url("file:///p/a.dll.config"), tw::FileURL(), tabs).doc.languageId,
              "plaintext");
}

TEST(Protocol, LanguageIdentifiers) {
    // Matching is on the exact extension text: stTheme maps to xml while SWIFT and sttheme are
    // unknown. Several extensions can share an id, as xib and stTheme share xml and playground
    // shares swift. An empty extension gives plaintext.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"swift", "swift"},    {"xib", "xml"},          {"h", "objective-c"},        {"hpp", "cpp"},
        {"", "plaintext"},     {"SWIFT", "plaintext"},  {"stTheme", "xml"},          {"sttheme", "plaintext"},
        {"dist", "plaintext"}, {"config", "plaintext"}, {"mm", "objective-cpp"},     {"yml", "yaml"},
        {"t", "perl6"},        {"playground", "swift"}, {"_coffee", "coffeescript"},
    };
    for (const auto &[extension, id] : cases)
        EXPECT_EQ(languageIdForExtension(extension), id) << extension;
}

} // namespace
