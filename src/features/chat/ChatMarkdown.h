// Answers are Markdown (GitHub flavour: tables, strikethrough, autolinks, task lists). This turns
// them into the small HTML that rich-text views lay out: raw HTML in an answer is shown as text,
// links keep only web and mail addresses, and images only web addresses.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tw::chat {

// Turns a code block into HTML. `language` is the first word of the fence's info string, possibly
// empty; `code` has no final line break.
using CodeBlockRenderer = std::function<std::string(const std::string &code, const std::string &language)>;

// A code block as a one-cell table, the cell holding `inner` (the view styles "code" tables).
std::string codeBlockHTML(const std::string &inner, const std::string &cellStyle = {});

// Code blocks become codeBlockHTML("<pre>" + code + "</pre>") unless `codeBlock` renders them,
// inline code <code>, tables <table class="grid">. Any thread (the renderer's own rules aside).
std::string markdownHTML(std::string_view markdown, const CodeBlockRenderer &codeBlock = {});

// "&", "<", ">" and '"' written as entities.
std::string escapeHTML(std::string_view text);

// Whether a link or image address may be followed: http, https and (links only) mailto.
bool isSafeLink(std::string_view url, bool image);

} // namespace tw::chat
