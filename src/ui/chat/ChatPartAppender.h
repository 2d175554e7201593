// Adds the finished parts of a message (HTML) at the end of a rich-text document, each as laying out
// the whole text at once would place it, and readies each part for showing: a long line goes on in
// blocks of its own (marked, so that copying joins them again), deep lists and quotes indent no
// further than a limit, and code lines wrap (marked, for their continuation marks).
#pragma once

#include <memory>

class QString;
class QTextDocument;

namespace tw::ui {

class ChatPartAppender {
public:
    ChatPartAppender();
    ~ChatPartAppender();

    // Appends `html` at the end of `document` in one change of it, and returns where the part
    // begins. While `naturalWidth` is below `wideEnough` it is raised to the part's width without
    // wrapping; a long text fills whatever width it is given, and takes kWideEnough unmeasured.
    int append(QTextDocument &document, const QString &html, int &naturalWidth, int wideEnough);

    // Splits blocks longer than kLongestBlock, caps the indentation of deep lists and quotes, and
    // lets code lines wrap (marked as code lines).
    static void prepare(QTextDocument &part);

    // Laid out alone, a block of more characters would take long at every change of it.
    static constexpr int kLongestBlock = 2000;
    // Past this width a text fills whatever it is given; wider ones are not measured further.
    static constexpr int kWideEnough = 4096;
    // Nested lists indent at most this many steps, block quotes this far.
    static constexpr int kDeepestIndent = 6;
    static constexpr double kWidestQuoteMargin = 160;

private:
    // The parts go through one document of their own, made once with the target's style sheet
    // (reading the style sheet again for every part would cost more than a short part).
    std::unique_ptr<QTextDocument> m_part;
};

} // namespace tw::ui
