#include "ui/chat/ChatPageShelf.h"

#include <QDataStream>
#include <QIODevice>

namespace tw::ui {

void ChatPageShelf::put(const std::vector<Part> &parts, std::vector<Block> code, ChatCopyText::Run copied,
                        int naturalWidth, int width, int height) {
    *this = ChatPageShelf();
    m_active = true;
    m_naturalWidth = naturalWidth;
    m_width = width;
    m_height = height;
    // Its text as copied first, then the parts one after the other, each after its length, then the
    // colours the code blocks took, so that they come back with them: packed at once (each packing
    // costs a compressor's set-up, more than a page's text takes).
    QByteArray all;
    QDataStream out(&all, QIODevice::WriteOnly);
    out << copied.text.toUtf8();
    for (const Part &part : parts) {
        out << part.html.toUtf8();
        m_codeCounts.push_back(part.codeBlocks);
    }
    for (const Block &block : code)
        out << block.coloured.toUtf8();
    m_packed = qCompress(all, 1);
    for (Block &block : code)
        m_code.push_back({nullptr, std::move(block.code), std::move(block.language), false, {}});
    copied.text.clear();
    m_copied = std::move(copied);
}

ChatCopyText::Run ChatPageShelf::copied() const {
    ChatCopyText::Run run = m_copied;
    if (!m_packed.isEmpty()) {
        QDataStream in(qUncompress(m_packed));
        QByteArray text;
        in >> text;
        run.text = QString::fromUtf8(text);
    }
    return run;
}

std::optional<ChatPageShelf::Taken> ChatPageShelf::takeNext() {
    if (!m_active)
        return std::nullopt;
    if (m_next == 0 && m_parts.empty()) {
        QDataStream in(qUncompress(m_packed));
        m_packed.clear();
        // Its text stays for a copy while it is built again.
        QByteArray text;
        in >> text;
        m_copied.text = QString::fromUtf8(text);
        for (std::size_t i = 0; i < m_codeCounts.size(); ++i) {
            QByteArray html;
            in >> html;
            m_parts.push_back(QString::fromUtf8(html));
        }
        for (Block &block : m_code) {
            QByteArray coloured;
            in >> coloured;
            block.coloured = QString::fromUtf8(coloured);
        }
    }
    if (m_next >= m_parts.size()) {
        *this = ChatPageShelf();
        return std::nullopt;
    }
    Taken taken;
    taken.html = std::move(m_parts[m_next]);
    m_parts[m_next].clear();
    const std::size_t count = m_codeCounts[m_next++];
    for (std::size_t i = 0; i < count && m_codeUsed < m_code.size(); ++i)
        taken.code.push_back(std::move(m_code[m_codeUsed++]));
    if (m_next == m_parts.size())
        *this = ChatPageShelf();
    return taken;
}

} // namespace tw::ui
