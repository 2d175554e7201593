// A settings file as found on disk: read with every kind of value, then written to.
#include "FuzzSupport.h"

#include "support/OutsideJson.h"
#include "support/SettingsStore.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace tw;
namespace fs = std::filesystem;

namespace {

struct Key {
    std::string text;
    const std::string &rawValue() const { return text; }
};

template <class T> void readAll(const SettingsClient &client, const std::vector<std::string> &keys) {
    for (const auto &key : keys)
        (void)client.get(Key{key}, T{});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // A fresh folder each time: a corrupt file is kept aside beside the settings. The last input's
    // write is over (flushed below), so nothing writes in the folder while it is taken apart.
    const fs::path folder = fuzz::scratchFolder() / "settings";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "UserDefaults.json";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));

    SettingsClient client(std::make_shared<SettingsStore>(file));
    // The document's own keys (some of them), so that its values are read.
    std::vector<std::string> keys = {"a"};
    if (auto document = parseOutsideJson(fuzz::text(data, size)); document && document->is_object())
        for (const auto &[key, value] : document->items())
            if (keys.size() < 16)
                keys.push_back(key);
    readAll<bool>(client, keys);
    readAll<int>(client, keys);
    readAll<std::int64_t>(client, keys);
    readAll<std::uint64_t>(client, keys);
    readAll<double>(client, keys);
    readAll<std::string>(client, keys);
    readAll<Data>(client, keys);
    readAll<SettingsDate>(client, keys);
    readAll<std::vector<std::string>>(client, keys);
    readAll<std::map<std::string, PlistValue>>(client, keys);
    readAll<PlistValue>(client, keys);
    client.set(std::string("written"), Key{"a"});
    if (client.get(Key{"a"}, std::string()) != "written")
        __builtin_trap(); // whatever the file held, a value set reads back at once
    // ... and reaches the file: the settings' writer writes it on a thread of its own, so the write is
    // waited for here, and read back by a store of its own.
    if (!client.flush())
        __builtin_trap();
    if (SettingsClient(std::make_shared<SettingsStore>(file)).get(Key{"a"}, std::string()) != "written")
        __builtin_trap();
    return 0;
}
