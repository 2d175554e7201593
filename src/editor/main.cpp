// tarnwick-editor: the editor extension as a program the editor (or a test) runs. It loads the
// extension, then lists its commands or runs one over a buffer:
//   tarnwick-editor commands
//       prints the command definitions as a JSON array
//   tarnwick-editor run <command identifier> [--file <path>]
//       with --file, edits that file in place and prints {"selections": [...]}; without it, reads
//       {"lines": [...], "selections": [...]} from standard input and prints the edited buffer
// Exit status: 0 done, 1 the command failed (its error on standard error), 2 bad usage or input.
#include "editor/EditFile.h"
#include "editor/SourceEditorExtension.h"
#include "support/AppGroupClient.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace {

FILE *g_results = stdout;

void print(const std::string &text) {
    std::fputs((text + "\n").c_str(), g_results);
    std::fflush(g_results);
}

using nlohmann::json;
using tw::editor::TextBuffer;
using tw::editor::TextPosition;
using tw::editor::TextRange;
namespace fs = std::filesystem;

json encode(const TextPosition &p) {
    return {{"line", p.line}, {"column", p.column}};
}

json encode(const std::vector<TextRange> &selections) {
    json out = json::array();
    for (const auto &s : selections)
        out.push_back({{"start", encode(s.start)}, {"end", encode(s.end)}});
    return out;
}

TextPosition positionOf(const json &j) {
    return {j.at("line").get<std::int64_t>(), j.at("column").get<std::int64_t>()};
}

// Throws nlohmann's exceptions on a malformed buffer.
TextBuffer bufferOf(const json &j) {
    TextBuffer buffer;
    buffer.lines = j.at("lines").get<std::vector<std::string>>();
    if (auto it = j.find("selections"); it != j.end())
        for (const auto &s : *it)
            buffer.selections.push_back({positionOf(s.at("start")), positionOf(s.at("end"))});
    return buffer;
}

int usage() {
    std::cerr << "usage: tarnwick-editor commands\n"
                 "       tarnwick-editor run <command identifier> [--file <path>]\n";
    return 2;
}

int run(const tw::editor::SourceEditorExtension &extension, const std::string &identifier,
        const std::optional<fs::path> &file) {
    if (file) {
        auto edited = tw::editor::editFile(extension, identifier, *file);
        if (!edited) {
            std::cerr << edited.error().why << "\n";
            return edited.error().status;
        }
        if (!edited->warning.empty())
            std::cerr << edited->warning << "\n";
        print(json{{"selections", encode(edited->selections)}}.dump());
        return 0;
    }
    TextBuffer buffer;
    try {
        buffer = bufferOf(json::parse(std::cin));
    } catch (const json::exception &e) {
        std::cerr << "the buffer on standard input cannot be read: " << e.what() << "\n";
        return 2;
    }
    auto result = tw::editor::invokeCommand(extension, identifier, buffer);
    if (!result) {
        std::cerr << result.error().description << "\n";
        return 1;
    }
    print(json{{"lines", buffer.lines}, {"selections", encode(buffer.selections)}}.dump());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    // Standard output carries the results alone: the log's console lines go to standard error.
    const int results = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    if (results < 0 || !(g_results = ::fdopen(results, "w")))
        return 2;
    // The extension's composition root: the commands read the application group's shared file.
    tw::editor::SourceEditorExtension extension(tw::AppGroupClient::shared());
    extension.extensionDidFinishLaunching();
    if (args[0] == "commands" && args.size() == 1) {
        json out = json::array();
        for (const auto &definition : extension.commandDefinitions())
            out.push_back(definition);
        print(out.dump());
        return 0;
    }
    if (args[0] == "run" && (args.size() == 2 || (args.size() == 4 && args[2] == "--file")))
        return run(extension, args[1], args.size() == 4 ? std::optional<fs::path>(args[3]) : std::nullopt);
    return usage();
}
