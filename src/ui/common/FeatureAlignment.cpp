#include "ui/common/FeatureAlignment.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>

#include <algorithm>

namespace tw::ui {

void FeatureAlignment::add(QLabel *label) {
    m_labels.push_back(label);
}

namespace {
// Keeps a group of aligned labels as wide as the widest of them now reads: a label's font can
// change after the group is made (its style is applied when it is first polished, or the user picks
// another font size), and a width fixed from the font it had then would cut its text.
class AlignedLabels : public QObject {
public:
    AlignedLabels(std::vector<QLabel *> labels, QObject *parent) : QObject(parent) {
        for (auto *l : labels) {
            m_labels.emplace_back(l);
            l->installEventFilter(this);
        }
        align();
    }

    void align() {
        int widest = 0;
        for (const auto &l : m_labels) {
            if (!l)
                continue;
            // What the text needs in the label's font now (a label's size hint follows its text
            // and font, not the fixed width given last).
            widest = std::max(widest, l->sizeHint().width());
        }
        for (const auto &l : m_labels) {
            if (!l)
                continue;
            if (l->width() != widest || l->minimumWidth() != widest)
                l->setFixedWidth(widest);
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Polish:
            // After the label has handled it, with its new font.
            QMetaObject::invokeMethod(
                this, [this] { align(); }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::vector<QPointer<QLabel>> m_labels;
};
} // namespace

void FeatureAlignment::apply() {
    if (m_labels.empty())
        return;
    new AlignedLabels(m_labels, m_labels.front());
}

} // namespace tw::ui
