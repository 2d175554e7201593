// Reading answers without building them whole: the outline of a message, the repair of text that is
// not well-formed UTF-8, and the items of a result's list one at a time.
#include "jsonrpc/AnswerReading.h"

#include <gtest/gtest.h>

using namespace tw::jsonrpc;
using nlohmann::json;

namespace {

// Each row either expects `repairJsonText` to return nothing, meaning the text needs no repair, or
// expects the repaired text and the number of replacements made.
TEST(RepairJsonText, ReplacesWhatIsNotWellFormedAndNothingElse) {
    struct Row {
        std::string name;
        std::string text;
        std::optional<std::string> repaired; // none: left as it is
        std::size_t replaced = 0;
    };
    const std::vector<Row> rows{
        {"well-formed, with a pair of surrogates and escaped backslashes",
         R"({"t":"é \ud83d\ude00 \\ud800 \"\ud800\udc00"})", std::nullopt},
        {"a lone high surrogate", R"({"t":"a\ud800b"})", R"({"t":"a\uFFFDb"})", 1},
        {"a lone low surrogate", R"({"t":"\uDC00"})", R"({"t":"\uFFFD"})", 1},
        {"a high surrogate before another high one", R"({"t":"\ud800\ud83d\ude00"})",
         R"({"t":"\uFFFD\ud83d\ude00"})", 1},
        {"a high surrogate at the end of the text", R"({"t":"\ud800)", R"({"t":"\uFFFD)", 1},
        {"a byte of Latin-1", "{\"t\":\"caf\xe9\"}", "{\"t\":\"caf\xEF\xBF\xBD\"}", 1},
        {"an overlong form", "{\"t\":\"\xC0\x80\"}", "{\"t\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}", 2},
        {"a surrogate encoded in UTF-8", "{\"t\":\"\xED\xA0\x80\"}",
         "{\"t\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}", 3},
        {"a sequence cut short at the end", "{\"t\":\"\xE2\x82", "{\"t\":\"\xEF\xBF\xBD\xEF\xBF\xBD", 2},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 4},
        {"in a member's name as well", R"({"\ud800":1})", R"({"\uFFFD":1})", 1},
    };
    for (const auto &row : rows) {
        const auto repaired = repairJsonText(row.text);
        // An ASSERT here, so a row whose presence of a result differs never reaches the
        // dereference below.
        ASSERT_EQ(repaired.has_value(), row.repaired.has_value()) << row.name;
        if (!repaired)
            continue;
        EXPECT_EQ(repaired->text, *row.repaired) << row.name;
        EXPECT_EQ(repaired->replaced, row.replaced) << row.name;
        // Only rows whose repaired text is a whole object are parsed back; the rows that are cut
        // short or are bare bytes could not parse anyway. Parsing with exceptions off yields a
        // discarded value on failure instead of throwing.
        if (row.repaired->front() == '{' && row.repaired->back() == '}')
            EXPECT_FALSE(json::parse(repaired->text, nullptr, false).is_discarded()) << row.name;
    }
}

// `MessageOutline::read` records which top-level members a message has, and their values where the
// test reads them, without building the result itself; a fault explains why reading stopped.
TEST(MessageOutline, ReadsTheMembersAndWhatCameBeforeAFault) {
    const auto answer = MessageOutline::read(R"({"jsonrpc":"2.0","id":3,"result":{"completions":[1,2]}})");
    EXPECT_EQ(answer.jsonrpc, json("2.0"));
    EXPECT_EQ(answer.id, json(3));
    EXPECT_TRUE(answer.result);
    EXPECT_FALSE(answer.error || answer.method);
    EXPECT_TRUE(answer.fault.empty());

    // Members may come in any order, and a `result` that is `null` counts as absent while the
    // `error` object counts as present.
    const auto nullResult =
        MessageOutline::read(R"({"result":null,"error":{"code":1},"id":"x","jsonrpc":"2.0"})");
    EXPECT_FALSE(nullResult.result);
    EXPECT_TRUE(nullResult.error);
    EXPECT_EQ(nullResult.id, json("x"));

    // Cut off inside its result: the id came first, and the fault says what is wrong.
    const auto cut = MessageOutline::read(R"({"jsonrpc":"2.0","id":7,"result":{"completions":[{"te)");
    EXPECT_EQ(cut.id, json(7));
    EXPECT_FALSE(cut.fault.empty());

    // A top-level array is not a message, so reading it gives a fault.
    EXPECT_FALSE(MessageOutline::read("[1]").fault.empty());
    // The account of a fault quotes what was read, as much as a log line takes.
    const auto long_ =
        MessageOutline::read(R"({"jsonrpc":"2.0","id":1,"result":")" + std::string(1 << 20, 'x'));
    EXPECT_FALSE(long_.fault.empty());
    EXPECT_LT(long_.fault.size(), 400u);
    // An `id` inside `params` is not the message's id, so a notification has a method and no id.
    EXPECT_TRUE(MessageOutline::read(R"({"jsonrpc":"2.0","method":"m","params":{"id":1}})").method);
    EXPECT_FALSE(MessageOutline::read(R"({"jsonrpc":"2.0","method":"m","params":{"id":1}})").id);
}

// `from_json` is found by argument-dependent lookup, which lets nlohmann's conversions produce an
// `Item`; `at` throws on a missing key, and that message becomes the failure's detail.
struct Item {
    std::string text;
    int n = 0;
};
void from_json(const json &j, Item &item) {
    item.text = j.at("text").get<std::string>();
    item.n = j.at("n").get<int>();
}

TEST(DecodeResultList, DecodesEachItemOnItsOwnAndSaysWhyItCannot) {
    // The first item carries an extra nested member that `from_json` ignores, and the second has
    // its keys in the other order.
    const std::string items = R"([{"text":"a","n":1,"deep":{"x":[1,{"y":[]}]}},{"n":2,"text":"b"}])";
    // `before` and the nested `after.completions` surround the real list, so the decoder must pick
    // `result`'s own `completions` member and no other array or same-named key.
    const std::string message =
        R"({"jsonrpc":"2.0","result":{"before":[{"text":"no","n":0}],"completions":)" + items +
        R"(,"after":{"completions":[]}},"id":1})";
    const auto decoded = decodeResultList<Item>(message, "completions");
    ASSERT_TRUE(decoded) << decoded.error().description();
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[0].text, "a");
    EXPECT_EQ((*decoded)[1].n, 2);

    struct Row {
        std::string name;
        std::string message;
        std::string why;
    };
    // Every failure must be of kind `decoding`, with a detail containing the given text. A `null`
    // result is reported like a result missing the key, and a truncated message like any parse
    // failure.
    const std::vector<Row> rows{
        {"no such list", R"({"jsonrpc":"2.0","id":1,"result":{}})", "key 'completions' not found"},
        {"a result that is null", R"({"jsonrpc":"2.0","id":1,"result":null})", "key 'completions' not found"},
        {"not a list", R"({"jsonrpc":"2.0","id":1,"result":{"completions":{"text":"a"}}})",
         "completions is not a list"},
        {"an item that does not fit", R"({"jsonrpc":"2.0","id":1,"result":{"completions":[{"text":"a"}]}})",
         "key 'n' not found"},
        {"not JSON", R"({"jsonrpc":"2.0","id":1,"result":{"completions":[)", "parse error"},
    };
    for (const auto &row : rows) {
        const auto failed = decodeResultList<Item>(row.message, "completions");
        ASSERT_FALSE(failed) << row.name;
        EXPECT_EQ(failed.error().kind, Error::Kind::decoding) << row.name;
        EXPECT_NE(failed.error().detail.find(row.why), std::string::npos)
            << row.name << ": " << failed.error().detail;
    }
}

} // namespace
