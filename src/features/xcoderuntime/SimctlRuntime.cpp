/*
 * Reads the JSON documents of the simctl runtime listings into Runtime records. parseInstalled and
 * parseMatch share readDocument and differ only in which keys they read and how platforms are
 * named. fetchInstalled and fetchMatch run the listings, log any failure and return empty lists
 * instead of errors. The remaining functions map platforms to strings, order lists and build
 * download addresses.
 */
#include "features/xcoderuntime/SimctlRuntime.h"

#include "features/shared/Simctl.h"
#include "support/HttpClient.h"
#include "support/Logger.h"
#include "support/OutsideJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tw::xcoderuntime {

namespace {

using Json = nlohmann::ordered_json;

// macOS comes first here and is also the fallback when no raw value matches.
constexpr Platform kPlatforms[] = {Platform::macOS, Platform::iOS, Platform::watchOS, Platform::tvOS,
                                   Platform::visionOS};

// A missing key or a value that is not a string gives "".
std::string text(const Json &object, const char *key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads a runtime document: one member per runtime, each handed to `make` with its name and value
// (a value that is not an object comes as an empty object).
template <class Make> Result<std::vector<Runtime>, ReadError> readDocument(std::string_view json, Make make) {
    auto parsed = parseOutsideJson<Json>(json);
    if (!parsed)
        return fail(ReadError{parsed.error()});
    const Json &document = *parsed;
    // A top-level array, such as "[]", is taken as no runtimes, not as an error.
    if (document.is_array())
        return std::vector<Runtime>{};
    if (!document.is_object())
        return fail(ReadError{"the document's top level is neither an object nor an array"});
    std::vector<Runtime> runtimes;
    // A member whose value is not an object still gives a runtime, with empty fields.
    const Json empty = Json::object();
    for (const auto &[key, value] : document.items())
        runtimes.push_back(make(key, value.is_object() ? value : empty));
    return runtimes;
}

} // namespace

std::string_view rawValue(Platform p) {
    switch (p) {
    case Platform::macOS:
        return "macOS";
    case Platform::iOS:
        return "com.apple.platform.iphonesimulator";
    case Platform::watchOS:
        return "com.apple.platform.watchsimulator";
    case Platform::tvOS:
        return "com.apple.platform.appletvsimulator";
    case Platform::visionOS:
        return "com.apple.platform.xrsimulator";
    }
    // Reached only for a value outside the enum; it gives an empty view.
    return {};
}

std::string_view name(Platform p) {
    switch (p) {
    case Platform::macOS:
        return "macOS";
    case Platform::iOS:
        return "iOS";
    case Platform::watchOS:
        return "watchOS";
    case Platform::tvOS:
        return "tvOS";
    case Platform::visionOS:
        return "visionOS";
    }
    return {};
}

// An unknown identifier gives macOS, the same result as a real macOS runtime.
Platform platformFromIdentifier(std::string_view platformIdentifier) {
    for (auto p : kPlatforms)
        if (rawValue(p) == platformIdentifier)
            return p;
    return Platform::macOS;
}

// The downloadable list uses device platform strings, not the simulator ones that rawValue
// returns.
Platform platformFromMatch(std::string_view platform) {
    if (platform == "com.apple.platform.iphoneos")
        return Platform::iOS;
    if (platform == "com.apple.platform.watchos")
        return Platform::watchOS;
    if (platform == "com.apple.platform.appletvos")
        return Platform::tvOS;
    if (platform == "com.apple.platform.xros")
        return Platform::visionOS;
    return Platform::macOS;
}

Result<std::vector<Runtime>, ReadError> parseInstalled(std::string_view json) {
    return readDocument(json, [](const std::string &, const Json &value) {
        Runtime r;
        r.identifier = text(value, "identifier");
        r.lastUseAt = text(value, "lastUsedAt");
        r.build = text(value, "build");
        r.platform = platformFromIdentifier(text(value, "platformIdentifier"));
        // The size is taken only from an integer; a float or a string leaves 0.
        auto size = value.find("sizeBytes");
        if (size != value.end() && size->is_number_integer())
            r.size = size->get<std::int64_t>();
        r.version = text(value, "version");
        return r;
    });
}

Result<std::vector<Runtime>, ReadError> parseMatch(std::string_view json) {
    return readDocument(json, [](const std::string &key, const Json &value) {
        Runtime r;
        // A downloadable runtime has no identifier field, so its member key is used.
        r.identifier = key;
        r.build = text(value, "preferredBuild");
        r.platform = platformFromMatch(text(value, "platform"));
        r.version = text(value, "sdkVersion");
        return r;
    });
}

void sortRuntimes(std::vector<Runtime> &runtimes) {
    // Compares the display words byte by byte. A stable sort keeps document order within each
    // platform.
    std::stable_sort(runtimes.begin(), runtimes.end(),
                     [](const Runtime &a, const Runtime &b) { return name(a.platform) < name(b.platform); });
}

std::string downloadHost() {
    return serviceURL(kDownloadHostVariable, kDefaultDownloadHost);
}

std::string downloadURLString(const Runtime &runtime, std::string_view host) {
    // iOS at version 17.2 gives N = "iOS_17.2_Simulator_Runtime".
    std::string n = std::string(name(runtime.platform)) + "_" + runtime.version + "_Simulator_Runtime";
    return std::string(host) + "/Developer_Tools/" + n + "/" + n + ".dmg";
}

InstalledRuntimes fetchInstalled() {
    auto output = simctl::listInstalledDocument();
    // A command failure is turned into a ReadError, so one branch logs both kinds of failure.
    auto runtimes = output ? parseInstalled(*output) : fail(ReadError{simctl::describe(output.error())});
    if (!runtimes) {
        TW_ERROR("list installed sim runtime error: " + runtimes.error().description);
        // 127: not found, 126: found but not executable.
        const bool notStarted = !output && (output.error().status == 127 || output.error().status == 126);
        // Reports `xcrunMissing` only when the command itself failed, not when its output could
        // not be read.
        return {{}, notStarted};
    }
    return {std::move(*runtimes), false};
}

std::vector<Runtime> fetchMatch() {
    auto output = simctl::listMatchDocument();
    auto runtimes = output ? parseMatch(*output) : fail(ReadError{simctl::describe(output.error())});
    if (!runtimes) {
        TW_ERROR("list match runtime error: " + runtimes.error().description);
        // A failure gives the same empty list as having nothing to download.
        return {};
    }
    return *runtimes;
}

} // namespace tw::xcoderuntime
