/*
 * Maps a file extension to a language-server identifier through a fixed table of identifiers and
 * the extensions that stand for each. languages() holds the table; byExtension() turns it into a
 * hash map the first time it is asked for, and languageIdForExtension() looks up the exact text
 * there, falling back to kPlainText. Both tables are function-local statics, so each is built
 * once, on first use, and C++ makes that construction thread-safe.
 */
#include "copilot/LanguageId.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace tw::copilot {

namespace {

// Both members point at string literals, which live for the whole program, so the string_views
// built from them in byExtension() never dangle.
struct Language {
    const char *identifier;
    std::vector<const char *> extensions;
};

// Identifiers in their order, each with the file extensions that stand for it.
const std::vector<Language> &languages() {
    // Listing order matters: byExtension() inserts with emplace, which keeps the first entry for a
    // key, so an extension listed under two identifiers would map to the earlier one. Identifiers
    // listed with no extensions, such as "gitcommit", are never returned by a lookup.
    static const std::vector<Language> table = {
        {"abap", {"abap"}},
        {"bat", {"bat", "cmd"}},
        {"bibtex", {"bib", "bibtex"}},
        {"clojure", {"clj", "boot", "cl2", "cljc", "cljs", "cljs.hl", "cljscm", "cljx", "hic"}},
        {"coffeescript", {"coffee", "_coffee", "cjsx", "cson", "iced"}},
        {"c", {"c", "cats", "idc"}},
        {"cpp",
         {"cpp", "c++", "cc", "cp", "cxx", "h++", "hh", "hpp", "hxx", "inl", "ino", "ipp", "ixx", "re", "tcc",
          "tpp"}},
        {"csharp", {"cs", "cake", "csx", "linq"}},
        {"css", {"css"}},
        {"diff", {"diff", "patch"}},
        {"dart", {"dart"}},
        {"dockerfile", {"dockerfile"}},
        {"elixir", {"ex", "exs"}},
        {"erlang", {"erl", "es", "escript", "hrl"}},
        {"fsharp", {"fs", "fsi", "fsx"}},
        {"gitcommit", {}},
        {"gitrebase", {}},
        {"go", {"go"}},
        {"groovy", {"groovy", "grt", "gtpl", "gvy"}},
        {"handlebars", {"handlebars", "hbs"}},
        {"html", {"html", "hta", "htm", "inc", "xht", "xhtml"}},
        {"ini", {"ini", "cfg", "dof", "lektorproject", "prefs", "pro", "properties", "url"}},
        {"java", {"java"}},
        {"javascript",
         {"js", "_js", "bones", "es6", "frag", "gs", "jake", "jsb", "jsfl", "jsm", "jss", "njs", "pac", "sjs",
          "ssjs", "xsjs", "xsjslib"}},
        {"javascriptreact", {"jsx"}},
        {"json", {"json"}},
        {"latex", {"tex"}},
        {"less", {"less"}},
        {"lua", {"lua"}},
        {"makefile", {"mak", "d", "mk"}},
        {"markdown", {"md", "livemd", "markdown", "mkd", "mkdn", "mkdown", "ronn", "scd", "workbook"}},
        {"objective-c", {"m", "h"}},
        {"objective-cpp", {"mm"}},
        {"perl", {"pl", "perl", "ph", "plx", "pod", "psgi"}},
        {"perl6", {"6pl", "6pm", "nqp", "p6", "p6l", "p6m", "pl6", "pm", "pm6", "t"}},
        {"php", {"php", "aw", "ctp", "php3", "php4", "php5", "phpt"}},
        {"powershell", {"ps1", "psd1", "psm1"}},
        {"jade", {"jade", "pug"}},
        {"python", {"py", "cgi", "gyp", "lmi", "pyde", "pyp", "pyt", "pyw", "tac", "wsgi", "xpy"}},
        {"r", {"r", "rd", "rsx"}},
        {"razor", {"cshtml", "razor"}},
        {"ruby",
         {"rb", "builder", "gemspec", "god", "irbrc", "jbuilder", "mspec", "pluginspec", "podspec", "rabl",
          "rake", "rbuild", "rbw", "rbx", "ru", "ruby", "thor", "watchr"}},
        {"rust", {"rs"}},
        {"scss", {"scss"}},
        {"sass", {"sass"}},
        {"scala", {"scala", "sbt", "sc"}},
        {"shaderlab", {"shader"}},
        {"shellscript", {"sh"}},
        {"sql", {"sql", "cql", "ddl", "prc", "tab", "udf", "viw"}},
        {"swift", {"swift", "xcplayground", "xcplaygroundpage", "playground"}},
        {"typescript", {"ts"}},
        {"typescriptreact", {"tsx"}},
        {"tex",
         {"aux", "bbx", "cbx", "cls", "dtx", "ins", "lbx", "ltx", "mkii", "mkiv", "mkvi", "sty", "toc"}},
        {"vb", {"vb", "bas", "frm", "frx", "vba", "vbhtml", "vbs"}},
        {"xml",
         {"xml",
          "ant",
          "axml",
          "ccxml",
          "clixml",
          "cproject",
          "csproj",
          "ct",
          "dita",
          "ditamap",
          "ditaval",
          "dll.config",
          "filters",
          "fsproj",
          "fxml",
          "glade",
          "grxml",
          "ivy",
          "jelly",
          "kml",
          "launch",
          "mxml",
          "nproj",
          "nuspec",
          "odd",
          "osm",
          "plist",
          "ps1xml",
          "psc1",
          "pt",
          "rdf",
          "rss",
          "scxml",
          "srdf",
          "storyboard",
          "stTheme",
          "sublime-snippet",
          "targets",
          "tmCommand",
          "tml",
          "tmLanguage",
          "tmPreferences",
          "tmSnippet",
          "tmTheme",
          "ui",
          "urdf",
          "vbproj",
          "vcxproj",
          "vxml",
          "wsdl",
          "wsf",
          "wxi",
          "wxl",
          "wxs",
          "x3d",
          "xacro",
          "xaml",
          "xib",
          "xlf",
          "xliff",
          "xmi",
          "xml.dist",
          "xsd",
          "xul",
          "zcml"}},
        {"xsl", {"xsl"}},
        {"yaml", {"yml", "reek", "rviz", "yaml"}},
    };
    // Returns a reference to the static, so callers never copy the table.
    return table;
}

// Keys and values are views into the table's literals.
const std::unordered_map<std::string_view, std::string_view> &byExtension() {
    // The immediately invoked lambda fills the map once, during initialisation of the static.
    static const auto map = [] {
        std::unordered_map<std::string_view, std::string_view> m;
        for (const auto &language : languages())
            for (const char *extension : language.extensions)
                m.emplace(extension, language.identifier);
        return m;
    }();
    return map;
}

} // namespace

// Lookup is exact and case-sensitive: "h" gives "objective-c" rather than "cpp", and "CPP" gives
// "plaintext". Keys that hold a dot, such as "cljs.hl", match only when the caller passes that
// whole text.
std::string_view languageIdForExtension(std::string_view extension) {
    const auto &map = byExtension();
    const auto it = map.find(extension);
    // An empty or unlisted extension gives kPlainText.
    return it == map.end() ? kPlainText : it->second;
}

} // namespace tw::copilot
