/*
 * Exercises the settings clients against real files in temporary folders. UserDefaultsClient and
 * AppGroupClient both sit on a SettingsStore: values set are seen at once, written later away from
 * the caller, and flush() waits for that write. The tests cover typed reads that fall back to the
 * given default, the file's kinds and limits, corrupt, linked and oversized files, large data kept
 * in files of their own, the counters fileReads() and fileWrites(), and writers in other
 * processes, which are reached through the TW_PROBE helper run by runToEnd. SettingsFaults injects
 * a failure into each step of the durable write and checks that the old file and values survive.
 */
#include "Run.h"
#include "SlowSync.h"
#include "support/AppGroupClient.h"
#include "support/UserDefaultsClient.h"
#include "testing/DurableFaults.h"
#include "testing/TempDir.h"
#include "testing/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>

using namespace tw;
using nlohmann::json;
using tw::testing::TempDir;

namespace prefs {
enum class Key { enable, fontSize };
// Gives the text each enum key is stored under, so a key can be written through the enum and read
// through a TextKey holding the same text, as AKeyIsItsTextWhateverItsType does.
inline std::string_view rawValue(Key key) {
    switch (key) {
    case Key::enable:
        return "pref.coplilot.enable";
    case Key::fontSize:
        return "pref.coplilot.theme.fontSize";
    }
    return "";
}
} // namespace prefs

namespace {

// Lets a test use any text as a key: it offers the same rawValue() that the clients read from a
// key.
struct TextKey {
    std::string text;
    const std::string &rawValue() const { return text; }
};

TextKey key(std::string text) {
    return TextKey{std::move(text)};
}

// Each test gets a fresh temporary folder, and its client writes config/UserDefaults.json inside
// it, so no test sees another's values.
struct Settings : ::testing::Test {
    TempDir dir;
    UserDefaultsClient client{dir / "config/UserDefaults.json"};
};

TEST_F(Settings, NumbersConvertOnlyWhenTheValueFitsExactly) {
    client.set(1, key("one"));
    client.set(2, key("two"));
    client.set(true, key("true"));
    client.set(3.5, key("threeAndAHalf"));
    client.set(3.0, key("threePointZero"));
    client.set(-1, key("minusOne"));
    client.set(std::uint64_t(1) << 63, key("huge"));
    client.set("text", key("text"));
    client.set(std::int64_t(9007199254740993), key("notADouble"));

    EXPECT_EQ(client.get(key("one"), false), true);
    EXPECT_EQ(client.get(key("two"), false), false); // 2 is not a Boolean: the default
    EXPECT_EQ(client.get(key("two"), true), true);
    EXPECT_EQ(client.get(key("true"), 0), 1);
    EXPECT_EQ(client.get(key("true"), 0.0), 1.0);
    EXPECT_EQ(client.get(key("threeAndAHalf"), 7), 7); // 3.5 is not an integer
    EXPECT_EQ(client.get(key("threeAndAHalf"), 0.0), 3.5);
    EXPECT_EQ(client.get(key("threePointZero"), 7), 3);
    EXPECT_EQ(client.get(key("minusOne"), std::uint64_t(5)), 5u);
    // -1 has no unsigned form and gives the unsigned default, but it fits std::int8_t.
    EXPECT_EQ(client.get(key("minusOne"), std::int8_t(5)), -1);
    EXPECT_EQ(client.get(key("huge"), std::int64_t(5)), 5);
    EXPECT_EQ(client.get(key("huge"), std::uint64_t(5)), std::uint64_t(1) << 63);
    EXPECT_EQ(client.get(key("one"), std::string("default")), "default");
    EXPECT_EQ(client.get(key("text"), 12), 12);
    // A const char* default reads as text, so the stored "text" comes back.
    EXPECT_EQ(client.get(key("text"), "default"), "text");
    EXPECT_EQ(client.get(key("notADouble"), 0.5), 0.5);
    EXPECT_EQ(client.get(key("never written"), 12), 12);
}

TEST_F(Settings, ExistRemoveAndAbsentValues) {
    client.set("a text", key("k"));
    EXPECT_EQ(client.get(key("k"), 3), 3);
    EXPECT_TRUE(client.exist(key("k")));
    // Setting an empty optional removes the key, just as remove() does.
    client.set(std::optional<int>(), key("k"));
    EXPECT_FALSE(client.exist(key("k")));
    client.set(5, key("k"));
    client.set(std::nullopt, key("k"));
    EXPECT_FALSE(client.exist(key("k")));
    client.set(5, key("k"));
    client.remove(key("k"));
    client.remove(key("k")); // removing a missing key does nothing
    EXPECT_FALSE(client.exist(key("k")));
}

TEST_F(Settings, EveryKindKeepsItsKind) {
    // The explicit length of 12 keeps the leading zero byte, which would otherwise end the literal
    // when the string is built.
    const Data data{std::string("\x00\xff{\"json\":1}", 12)};
    const SettingsDate date =
        std::chrono::sys_days(std::chrono::year{2026} / 3 / 5) + std::chrono::microseconds(123456);
    const std::map<std::string, std::string> lookalike{{"$data", "not data"}};
    const std::vector<std::map<std::string, std::int64_t>> nested{{{"a", 1}}, {{"b", 2}, {"c", 3}}};
    client.set(data, key("data"));
    client.set(date, key("date"));
    client.set(lookalike, key("lookalike"));
    client.set(nested, key("nested"));
    client.set(std::vector<std::string>{"x", "y"}, key("texts"));

    EXPECT_EQ(client.get(key("data"), Data{}), data);
    EXPECT_EQ(client.get(key("data"), std::string("no")), "no"); // data does not read as text
    EXPECT_EQ(client.get(key("date"), SettingsDate{}), date);
    EXPECT_EQ(client.get(key("lookalike"), std::map<std::string, std::string>{}), lookalike);
    EXPECT_EQ(client.get(key("lookalike"), Data{"d"}), Data{"d"});
    EXPECT_EQ(client.get(key("nested"), decltype(nested){}), nested);
    EXPECT_EQ(client.get(key("texts"), std::vector<std::string>{}), (std::vector<std::string>{"x", "y"}));
    // A list reads as a list only when every element converts, so strings asked for as ints give
    // the default {9}.
    EXPECT_EQ(client.get(key("texts"), std::vector<int>{9}),
              std::vector<int>{9}); // elements must convert too

    // A real stays a real, also where an equal integer was written.
    client.set(3, key("three"));
    ASSERT_TRUE(client.flush());
    client.set(3.0, key("three"));
    // 3 and 3.0 compare equal as JSON numbers, so this checks the stored kind, not just the value,
    // after an integer was flushed under the same key.
    EXPECT_TRUE(client.get(key("three"), PlistValue{}).tagged.is_number_float());
    ASSERT_TRUE(client.flush());

    // Another client on the same file reads what this one wrote.
    UserDefaultsClient other(client.settingsStore()->file());
    EXPECT_EQ(other.get(key("data"), Data{}), data);
    EXPECT_EQ(other.get(key("nested"), decltype(nested){}), nested);
    EXPECT_TRUE(other.get(key("three"), PlistValue{}).tagged.is_number_float());
}

TEST_F(Settings, AKeyIsItsTextWhateverItsType) {
    client.set(true, prefs::Key::enable);
    client.set(14, prefs::Key::fontSize);
    EXPECT_TRUE(client.get(key("pref.coplilot.enable"), false));
    EXPECT_EQ(client.get(prefs::Key::fontSize, 12), 14);
    ASSERT_TRUE(client.flush());
    struct stat st {};
    ASSERT_EQ(::stat(client.settingsStore()->file().c_str(), &st), 0);
    // The settings file is created readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// What stands in the settings file's place and is not a settings document: reads give the
// defaults at once, and the first write keeps it aside and starts afresh.
TEST_F(Settings, ACorruptFileIsKeptAsideNotLost) {
    namespace fs = std::filesystem;
    // make puts the broken thing where the settings file belongs; checkAside checks the copy that
    // the first write moved aside.
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> make;
        std::function<void(const fs::path &)> checkAside;
    };
    const std::string half = "{\"half\": ";
    // Brackets nested 100,000 deep in otherwise valid JSON, which the reader must reject rather
    // than parse.
    const std::string deep = "{\"k\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const std::vector<Case> cases = {
        {"not JSON", [&](const fs::path &f) { std::ofstream(f) << half; },
         [&](const fs::path &a) { EXPECT_EQ(TempDir::read(a), half); }},
        {"nested 100,000 levels deep", [&](const fs::path &f) { std::ofstream(f) << deep; },
         [&](const fs::path &a) { EXPECT_EQ(TempDir::read(a), deep); }},
        {"a link to /dev/zero", [](const fs::path &f) { fs::create_symlink("/dev/zero", f); },
         [](const fs::path &a) { EXPECT_EQ(fs::read_symlink(a), "/dev/zero"); }},
        {"a named pipe", [](const fs::path &f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         [](const fs::path &a) { EXPECT_TRUE(fs::is_fifo(a)); }},
        {"over 16 MB",
         [](const fs::path &f) {
             std::ofstream(f) << "{}";
             // (16u << 20) + 1 is 16,777,217 bytes, one past 16 MB, so the reader refuses the file
             // by its size alone.
             fs::resize_file(f, (16u << 20) + 1); // sparse: no disk space taken
         },
         [](const fs::path &a) { EXPECT_EQ(fs::file_size(a), (16u << 20) + 1); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        fs::create_directories(folder);
        const fs::path file = folder / "UserDefaults.json";
        c.make(file);
        UserDefaultsClient broken(file);
        // Reads fall back to defaults without changing the file; the key "half" from the broken
        // text is not found.
        EXPECT_EQ(broken.get(key("k"), 1), 1);
        EXPECT_FALSE(broken.exist(key("half")));
        broken.set(2, key("fresh"));
        EXPECT_EQ(broken.get(key("fresh"), 0), 2);
        ASSERT_TRUE(broken.flush());
        // A new client reads the new file, so the write replaced the broken thing instead of
        // writing through it.
        EXPECT_EQ(UserDefaultsClient(file).get(key("fresh"), 0), 2);
        int aside = 0;
        std::vector<std::string> leftovers; // temporary files of the write
        for (const auto &entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("UserDefaults.json.corrupt-")) {
                ++aside;
                c.checkAside(entry.path());
            } else if (name != "UserDefaults.json" && name != "UserDefaults.json.lock") {
                leftovers.push_back(name);
            }
        }
        EXPECT_EQ(aside, 1);
        EXPECT_TRUE(leftovers.empty()) << leftovers.front();
    }
}

// A settings file that is a link (as dotfile managers make them) is written through to the file it
// names and stays a link; a hard-linked one keeps its other name.
TEST_F(Settings, ALinkedSettingsFileStaysLinked) {
    namespace fs = std::filesystem;
    // The real file lives under dotfiles/; linked/UserDefaults.json is a symlink to it, as a
    // dotfile manager would make.
    const fs::path real = dir.write("dotfiles/UserDefaults.json", "{\"kept\": 1}\n");
    fs::create_directories(dir / "linked");
    fs::create_symlink(real, dir / "linked/UserDefaults.json");
    UserDefaultsClient linked(dir / "linked/UserDefaults.json");
    linked.set(2, key("added"));
    ASSERT_TRUE(linked.flush());
    EXPECT_TRUE(fs::is_symlink(dir / "linked/UserDefaults.json"));
    EXPECT_EQ(UserDefaultsClient(real).get(key("added"), 0), 2);
    EXPECT_EQ(linked.get(key("kept"), 0), 1);

    fs::create_hard_link(real, dir / "dotfiles/second-name.json");
    linked.set(3, key("added"));
    ASSERT_TRUE(linked.flush());
    EXPECT_EQ(fs::hard_link_count(real), 2u);
    EXPECT_EQ(UserDefaultsClient(dir / "dotfiles/second-name.json").get(key("added"), 0), 3);
    // Only the two names remain, with no temporary file left beside the real one.
    EXPECT_EQ(TempDir::names(dir / "dotfiles"),
              (std::vector<std::string>{"UserDefaults.json", "second-name.json"}));
}

TEST_F(Settings, AValueThatCouldNotBeReadBackIsRefusedAndNothingIsLeftBehind) {
    client.set(1, key("kept"));
    json deep = json::array();
    // Wraps an empty array 600 times; this value, the bytes below and the two keys with the
    // escapes below are each expected to be refused when flushed.
    for (int i = 0; i < 600; ++i)
        deep = json::array({std::move(deep)});
    client.set(PlistValue{deep}, key("deep"));
    client.set(std::string("\xff\xfe not UTF-8"), key("bytes"));
    client.set(PlistValue{json::object({{"\xc3(", 1}})}, key("a key inside"));
    client.set(1, key("\xe2\x82 key"));
    ASSERT_TRUE(client.flush());
    EXPECT_FALSE(client.exist(key("deep")));
    EXPECT_FALSE(client.exist(key("bytes")));
    EXPECT_FALSE(client.exist(key("a key inside")));
    EXPECT_FALSE(client.exist(key("\xe2\x82 key")));
    // A refused value drops only that key, and "kept" is written as usual.
    EXPECT_EQ(client.get(key("kept"), 0), 1);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir / "config"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"UserDefaults.json", "UserDefaults.json.lock"}));
}

// The file must stay one its reader takes: a write that would pass the size limit is refused and the
// user's keys stay; one that passes it only indented is written without indentation.
TEST_F(Settings, AWriteNeverMakesAFileTheReaderWouldSetAside) {
    namespace fs = std::filesystem;
    const fs::path full = dir / "full/UserDefaults.json";
    {
        // Exactly at the limit, as a user's own file may be.
        std::string text = R"({"user": ")";
        text += std::string(SettingsStore::kMaxFileSize - text.size() - 3, 'x');
        text += "\"}\n";
        ASSERT_EQ(text.size(), SettingsStore::kMaxFileSize);
        dir.write("full/UserDefaults.json", text);
        UserDefaultsClient atLimit(full);
        // Any added key would push the file past the limit, so setChecked fails and the key is not
        // kept in memory either.
        EXPECT_FALSE(atLimit.setChecked(true, key("app.key")));
        EXPECT_FALSE(atLimit.exist(key("app.key")));
        // The file is compared as a Boolean so that a failure does not print 16 MB.
        EXPECT_TRUE(TempDir::read(full) == text) << "the file changed"; // not printed: 16 MB
        EXPECT_EQ(UserDefaultsClient(full).get(key("user"), std::string()).size(),
                  SettingsStore::kMaxFileSize - 13);
        // A file exactly at the limit is still accepted, so nothing is moved aside.
        for (const auto &entry : fs::directory_iterator(full.parent_path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with("UserDefaults.json.corrupt"))
                << entry.path();
    }
    // 2.5 million small numbers: 5 MB written tight, about 17 MB indented.
    const fs::path wide = dir / "wide/UserDefaults.json";
    json many = json::array();
    // Each single digit costs about 2 bytes written tight, 5 MB in all, but a line of its own when
    // indented, about 17 MB, which is past the limit.
    for (int i = 0; i < 2'500'000; ++i)
        many.push_back(i % 10);
    dir.write("wide/UserDefaults.json", json{{"many", many}}.dump());
    UserDefaultsClient tight(wide);
    tight.set(3, key("app.key"));
    ASSERT_TRUE(tight.flush());
    EXPECT_LE(fs::file_size(wide), SettingsStore::kMaxFileSize);
    UserDefaultsClient again(wide);
    EXPECT_EQ(again.get(key("app.key"), 0), 3);
    EXPECT_EQ(again.get(key("many"), std::vector<int>()).size(), 2'500'000u);
}

// Data larger than a settings file may hold (an accepted suggestion of megabytes) is kept whole in a
// file of its own beside the settings: read back by this process and another, replaced and removed
// with its file, and a file the settings no longer name (a writer stopped half-way) is cleared away.
TEST_F(Settings, LargeDataIsKeptInAFileOfItsOwn) {
    namespace fs = std::filesystem;
    const fs::path file = dir / "group/AppGroup.json";
    AppGroupClient group(file);
    // Lists the names of the value files, which sit next to AppGroup.json and start with
    // AppGroup.json.value-.
    auto dataFiles = [&] {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().starts_with("AppGroup.json.value-"))
                names.push_back(entry.path().filename().string());
        return names;
    };
    // 20 << 20 is 20 MB, filled with changing bytes so that a truncated or shifted copy would not
    // compare equal.
    std::string large(20 << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = char(i * 7919 % 251);
    group.set(Data{large}, key("record"));
    group.set(Data{"small"}, key("small"));
    EXPECT_TRUE(group.get(key("record"), Data{}) == Data{large});
    ASSERT_TRUE(group.flush());
    EXPECT_EQ(AppGroupClient(file).get(key("small"), Data{}), Data{"small"});
    EXPECT_LT(fs::file_size(file), 4096u);
    ASSERT_EQ(dataFiles().size(), 1u);
    auto other = tw::testing::runToEnd(TW_PROBE, {"settings-data", file.string(), "record"});
    // The probe prints the size and the std::hash of the bytes it read, so the test checks in
    // another process that they match.
    EXPECT_EQ(other.out,
              std::to_string(large.size()) + " " + std::to_string(std::hash<std::string>{}(large)) + "\n");

    // Replaced by other large data: one file, the new bytes; by small data: no file.
    const std::string second(plist::kInlineData + 1, 'y');
    group.set(Data{second}, key("record"));
    ASSERT_TRUE(group.flush());
    EXPECT_TRUE(AppGroupClient(file).get(key("record"), Data{}) == Data{second});
    EXPECT_EQ(dataFiles().size(), 1u);
    group.set(Data{"z"}, key("record"));
    EXPECT_EQ(group.get(key("record"), Data{}), Data{"z"});
    ASSERT_TRUE(group.flush());
    EXPECT_TRUE(dataFiles().empty());

    // Large data inside a list or a dictionary stays in the settings file, whole.
    group.set(std::vector<Data>{Data{second}, Data{"z"}}, key("list"));
    group.set(std::map<std::string, Data>{{"one", Data{second}}}, key("map"));
    ASSERT_TRUE(group.flush());
    EXPECT_TRUE(AppGroupClient(file).get(key("list"), std::vector<Data>{}) ==
                (std::vector<Data>{Data{second}, Data{"z"}}));
    EXPECT_TRUE(AppGroupClient(file).get(key("map"), std::map<std::string, Data>{}) ==
                (std::map<std::string, Data>{{"one", Data{second}}}));
    EXPECT_TRUE(dataFiles().empty());
    group.remove(key("list"));
    group.remove(key("map"));

    // A file gone underneath reads as no value; removing the key clears a left-over file too.
    group.set(Data{large}, key("record"));
    ASSERT_TRUE(group.flush());
    // Deletes the value files behind the client's back; a new client then finds no value for the
    // key.
    for (const auto &name : dataFiles())
        fs::remove(file.parent_path() / name);
    EXPECT_FALSE(AppGroupClient(file).exist(key("record")));
    // A value file the settings do not name, as a writer stopped half-way would leave; after the
    // removal and flush below it is gone too.
    dir.write("group/AppGroup.json.value-left-over", "half");
    group.set(Data{large}, key("record"));
    ASSERT_TRUE(group.flush());
    group.remove(key("record"));
    EXPECT_FALSE(group.exist(key("record")));
    ASSERT_TRUE(group.flush());
    EXPECT_TRUE(dataFiles().empty());
    EXPECT_EQ(group.get(key("small"), Data{}), Data{"small"});
}

TEST_F(Settings, DatesTheClockCannotHoldAreNotDates) {
    // The limit 9223372036854775 is the int64 maximum divided by 1000. "early" and "late" are one
    // past it in each direction, and "huge" does not fit int64 at all, so all three read as the
    // fallback.
    const auto file = dir.write("dates/UserDefaults.json", R"({"ok": {"$date": -9223372036854775},
        "early": {"$date": -9223372036854776}, "late": {"$date": 9223372036854776},
        "huge": {"$date": 18446744073709551615}})");
    UserDefaultsClient dates(file);
    const SettingsDate fallback{std::chrono::hours(1)};
    EXPECT_EQ(dates.get(key("ok"), fallback).time_since_epoch(),
              -std::chrono::microseconds(9223372036854775));
    for (const char *name : {"early", "late", "huge"})
        EXPECT_EQ(dates.get(key(name), fallback), fallback) << name;
}

TEST_F(Settings, AWriteThatChangesNothingLeavesTheFileAsItIs) {
    client.set(std::map<std::string, int>{{"a", 1}}, key("m"));
    ASSERT_TRUE(client.flush());
    const auto file = client.settingsStore()->file();
    // A rewrite gives the file a new inode or a new change time, so an equal pair means the file
    // was not touched.
    const auto identity = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return std::pair(st.st_ino, st.st_ctim.tv_nsec);
    };
    const auto before = identity();
    // Setting an equal map and removing a missing key change nothing, so the flush writes nothing
    // and fileWrites() stays at the first write.
    client.set(std::map<std::string, int>{{"a", 1}}, key("m"));
    client.remove(key("never written"));
    ASSERT_TRUE(client.flush());
    EXPECT_EQ(identity(), before);
    EXPECT_EQ(client.settingsStore()->fileWrites(), 1u);
    client.set(std::map<std::string, int>{{"a", 2}}, key("m"));
    ASSERT_TRUE(client.flush());
    EXPECT_NE(identity(), before);
}

TEST_F(Settings, AGetReadsTheFileOnlyWhenItChanged) {
    client.set(1, key("n"));
    ASSERT_TRUE(client.flush());
    const auto &store = *client.settingsStore();
    // What the store wrote itself it knows.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(client.get(key("n"), 0), 1);
    // The store's own write left it knowing the contents, so 100 gets read the file 0 times.
    EXPECT_EQ(store.fileReads(), 0u);
    // Another process's write is seen at the next get. Just after a change the file's times could
    // not show a second one yet: such a read is done again, until the change is old enough.
    tw::testing::runToEnd(TW_PROBE, {"settings-set", store.file().string(), "n", "2"});
    EXPECT_EQ(client.get(key("n"), 0), 2);
    // Repeats gets until one of them does no read, since a change that recent cannot yet be told
    // from a later one by the file's times.
    ASSERT_TRUE(tw::testing::waitFor([&] {
        const auto reads = store.fileReads();
        client.get(key("n"), 0);
        return store.fileReads() == reads;
    }));
    const auto reads = store.fileReads();
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(client.get(key("n"), 0), 2);
    // Once the change is old enough, further gets do not read the file again.
    EXPECT_EQ(store.fileReads(), reads);
    // A write starts from what it knows, and the next read is free again.
    client.set(3, key("m"));
    EXPECT_EQ(client.get(key("n"), 0), 2);
    EXPECT_EQ(client.get(key("m"), 0), 3);
    // The set starts from what the store already knows, so neither it nor the gets that follow
    // read the file.
    EXPECT_EQ(store.fileReads(), reads);
}

// A value set is seen at once and written away from the thread that set it: while the disk holds the
// first write, the caller goes on setting, and the values set meanwhile are one more write.
TEST_F(Settings, ValuesSetAreSeenAtOnceAndWrittenTogetherAwayFromTheCaller) {
    const SettingsStore &store = *client.settingsStore();
    {
        // HeldSyncs keeps the disk's sync from finishing; waitUntilHeld returns once the write of
        // v0 is stuck in it.
        tw::testing::HeldSyncs disk;
        client.set(0, key("v0"));
        ASSERT_TRUE(disk.waitUntilHeld());
        for (int i = 1; i < 100; ++i)
            client.set(i, key("v" + std::to_string(i)));
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(client.get(key("v" + std::to_string(i)), -1), i);
        // fileWrites() counts only finished writes, so none is counted while the sync is held,
        // even though all 100 values read back.
        EXPECT_EQ(store.fileWrites(), 0u);
    }
    ASSERT_TRUE(client.flush());
    // The held write of v0 and one more write for v1 to v99 make 2.
    EXPECT_EQ(store.fileWrites(), 2u);
    const UserDefaultsClient written(store.file());
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(written.get(key("v" + std::to_string(i)), -1), i);
}

// While writes are held (the application's start), nothing is written; let go, what was set meanwhile
// is one write.
TEST_F(Settings, WhatIsSetWhileWritesAreHeldIsOneWrite) {
    const SettingsStore &store = *client.settingsStore();
    {
        // While HeldWrites lives, sets stay in memory only; all 21 of them are written in one go
        // once it is gone.
        SettingsStore::HeldWrites held;
        for (int i = 0; i < 21; ++i)
            client.set(i, key("default" + std::to_string(i)));
        EXPECT_EQ(client.get(key("default20"), -1), 20);
        EXPECT_EQ(store.fileWrites(), 0u);
    }
    // The write starts by itself once the hold ends, without a flush; the flush then adds no
    // second write.
    ASSERT_TRUE(tw::testing::waitFor([&] { return store.fileWrites() > 0; }));
    ASSERT_TRUE(client.flush());
    EXPECT_EQ(store.fileWrites(), 1u);
    EXPECT_EQ(UserDefaultsClient(store.file()).get(key("default20"), -1), 20);
}

TEST(SharedSettings, AnotherProcessSeesEachWriteOnceWritten) {
    TempDir dir;
    auto file = (dir / "group/AppGroup.json").string();
    AppGroupClient app(file);
    app.set(Data{"{\"text\":\"x\"}"}, key("completion.accept.data"));
    ASSERT_TRUE(app.flush());
    auto read = tw::testing::runToEnd(TW_PROBE, {"settings-get", file, "completion.accept.data"});
    // The probe prints the stored value as the JSON text that plist::encodeData gives for the
    // data.
    EXPECT_EQ(read.out, json(plist::encodeData(Data{"{\"text\":\"x\"}"})).dump() + "\n");

    tw::testing::runToEnd(TW_PROBE, {"settings-set", file, "completion.accept.data", "null"});
    // The probe stored a JSON null, and this client reads it back as a null tagged value.
    EXPECT_EQ(app.get(key("completion.accept.data"), PlistValue{}).tagged, json(nullptr));
    ASSERT_TRUE(app.removeChecked(key("completion.accept.data")));
    EXPECT_EQ(tw::testing::runToEnd(TW_PROBE, {"settings-get", file, "completion.accept.data"}).out,
              "absent\n");
}

TEST(SharedSettings, ConcurrentWritersInTwoProcessesLoseNoKey) {
    TempDir dir;
    auto file = (dir / "AppGroup.json").string();
    // The probe writes b0 to b59 into the same file while this thread sets a0 to a59; each side
    // must merge with the other's keys instead of overwriting them.
    std::thread other([&] { tw::testing::runToEnd(TW_PROBE, {"settings-fill", file, "b", "60"}); });
    AppGroupClient app(file);
    for (int i = 0; i < 60; ++i)
        app.set(i, key("a" + std::to_string(i)));
    other.join();
    ASSERT_TRUE(app.flush());
    const AppGroupClient written(file);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(written.get(key("a" + std::to_string(i)), -1), i);
        EXPECT_EQ(written.get(key("b" + std::to_string(i)), -1), i);
    }
}

TEST(SharedSettings, TheSharedGroupClientLogsItsFolderOncePerProcess) {
    TempDir dir;
    auto run = tw::testing::runToEnd(
        TW_PROBE, {"appgroup"},
        tw::testing::environmentWith({{"XDG_CACHE_HOME", (dir / "cache").string()},
                                      {"XDG_CONFIG_HOME", (dir / "my config").string()}}));
    EXPECT_EQ(run.status, (ExitStatus{false, 0})) << run.err;
    const std::string folder = AppGroupClient::containerFolder().filename().string();
    // The folder is logged as a file URL, where the space in "my config" appears as %20.
    const std::string line = "AppGroup: file://" + dir.path().string() + "/my%20config/" + folder + "/\n";
    auto first = run.out.find(line);
    EXPECT_NE(first, std::string::npos) << run.out;
    // Searching again from just after the first hit finds no second copy, so the line is logged
    // once.
    EXPECT_EQ(run.out.find(line, first + 1), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / "my config" / folder / "AppGroup.json"));
}

} // namespace

namespace {

// Every fault of the settings' write (and of a large value's own file, written first) leaves the
// file and its values as they were, says why, and leaves nothing beside it; the lock is never taken
// through a planted link.
TEST(SettingsFaults, EveryFaultLeavesTheValuesAsTheyWereAndSaysWhy) {
    namespace fs = std::filesystem;
    const std::string large(plist::kInlineData + 1, 'L');
    for (const bool largeValue : {false, true}) {
        // Each case names a fault to inject, with the call it hits (nth) and the errno it fails
        // with, and whether it falls after the rename.
        for (const auto &c : tw::testing::faultTable()) {
            SCOPED_TRACE(c.name() + (largeValue ? " (a large value)" : ""));
            TempDir dir;
            const fs::path file = dir / "group/AppGroup.json";
            AppGroupClient group(file);
            group.set(std::string("old"), key("value"));
            ASSERT_TRUE(group.flush());
            const std::string before = TempDir::read(file);
            auto names = [&] {
                std::vector<std::string> out;
                for (const auto &entry : fs::directory_iterator(file.parent_path()))
                    out.push_back(entry.path().filename().string());
                std::sort(out.begin(), out.end());
                return out;
            };
            const auto namesBefore = names();
            Result<void, std::string> written;
            {
                tw::testing::InjectedFault fault(c.fault);
                written = largeValue
                              ? group.setChecked(Data{large}, key("value"))
                              : group.setChecked(std::string("new ") + std::string(100, 'n'), key("value"));
                // A fault that never fired means the write made fewer calls than the fault counts,
                // which the test expects only of faults aimed at the second call.
                if (!durable::faultFired()) {
                    // Written in one go: no second write to fail.
                    EXPECT_EQ(c.fault.nth, 2);
                    continue;
                }
            }
            // After the rename the new file is already in place, so the write is reported as done.
            if (c.afterRename) {
                EXPECT_TRUE(written) << written.error();
                continue;
            }
            ASSERT_FALSE(written);
            // The error message must include the strerror text of the injected errno.
            EXPECT_NE(written.error().find(std::strerror(c.fault.error)), std::string::npos)
                << written.error();
            EXPECT_EQ(TempDir::read(file), before);
            EXPECT_EQ(AppGroupClient(file).get(key("value"), std::string()), "old");
            EXPECT_EQ(group.get(key("value"), std::string()), "old");
            // The same names as before: no temporary or value file is left beside the settings.
            EXPECT_EQ(names(), namesBefore);
        }
    }

    TempDir dir;
    const fs::path file = dir / "AppGroup.json";
    // The lock's name is a symlink to a file that does not exist yet; taking the lock must fail
    // without creating that file through the link.
    fs::create_symlink(dir / "elsewhere/planted", dir / "AppGroup.json.lock");
    fs::create_directories(dir / "elsewhere");
    AppGroupClient group(file);
    EXPECT_FALSE(group.setChecked(std::string("x"), key("value")));
    EXPECT_FALSE(fs::exists(dir / "elsewhere/planted"));
}

} // namespace
