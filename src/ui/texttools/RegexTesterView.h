// The regular-expression tester of the Home window: the pattern field (red while the pattern is
// unusable), the target text, the number of matches and the text with every match highlighted.
#pragma once

#include "features/texttools/RegexTesterFeature.h"
#include "store/Store.h"
#include "ui/common/TextDisplay.h"
#include "ui/common/ToolView.h"
#include "ui/texttools/ToolTextEditor.h"

#include <string>
#include <vector>

class QLabel;
class QLineEdit;

namespace tw::ui {

// The pattern field's frame: a rounded background, red while `error` is set, with an outline in the
// accent colour.
class PatternFrame : public QWidget {
    Q_OBJECT
public:
    explicit PatternFrame(QWidget *parent = nullptr);
    void setError(bool error);
    bool error() const { return m_error; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool m_error = false;
};

class RegexTesterView : public ToolView {
    Q_OBJECT
public:
    using Store = tw::Store<regextester::State, regextester::Action>;
    // Long outputs are laid out on `work`'s pool.
    RegexTesterView(Store store, ViewWork work, QWidget *parent = nullptr);

    void render(const regextester::State &state);

    QLineEdit *patternField() const { return m_pattern; }
    PatternFrame *patternFrame() const { return m_frame; }
    ToolTextEditor *targetEditor() const { return m_target; }
    QLabel *countLabel() const { return m_count; }
    // Beside the count: why the last search did not run to its end; hidden when it did.
    QLabel *errorLabel() const { return m_error; }
    TextDisplay *resultView() const { return m_result; }
    // The highlighted stretches of the result on screen, in UTF-16 code units of its text; a
    // stretch over a line break comes as one per line.
    std::vector<regextester::Span> highlightedSpans() const;

protected:
    void appeared() override;

private:
    Store m_store;
    Subscription m_observation;
    PatternFrame *m_frame;
    QLineEdit *m_pattern;
    ToolTextEditor *m_target;
    QLabel *m_count;
    QLabel *m_error;
    TextDisplay *m_result;
    // What the editor and the result were last given, so that a render leaves them alone otherwise.
};

} // namespace tw::ui
