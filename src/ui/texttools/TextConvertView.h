// The text converter of the Home window: the function picker with its description and code
// options, the counts of the input, and the input and output editors.
#pragma once

#include "features/texttools/TextConvertFeature.h"
#include "store/Store.h"
#include "ui/common/TextDisplay.h"
#include "ui/common/ToolView.h"
#include "ui/texttools/ToolTextEditor.h"

#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace tw::ui {

class TextConvertView : public ToolView {
    Q_OBJECT
public:
    using Store = tw::Store<textconvert::State, textconvert::Action>;
    // Long outputs are laid out on `work`'s pool.
    TextConvertView(Store store, ViewWork work, QWidget *parent = nullptr);

    void render(const textconvert::State &state);

    // The picker: a button showing the chosen function, whose menu lists every function.
    QToolButton *functionPicker() const { return m_picker; }
    QMenu *functionMenu() const { return m_menu; }
    QLabel *descriptionLabel() const { return m_description; }
    QCheckBox *useHexToggle() const { return m_useHex; }
    QCheckBox *useUpperCaseToggle() const { return m_useUpperCase; }
    QCheckBox *use0xPrefixToggle() const { return m_use0xPrefix; }
    QLineEdit *separatorField() const { return m_separator; }
    // The count shown beside "Characters", "Words", "Lines" or "Bytes".
    QString count(const QString &label) const;
    ToolTextEditor *inputEditor() const { return m_input; }
    TextDisplay *outputEditor() const { return m_output; }
    // Says why there is no output, when it would be too large to make; hidden otherwise.
    QLabel *outputNotice() const { return m_outputNotice; }

protected:
    void appeared() override;

private:
    QWidget *functionPane();
    QWidget *infoPane();
    QWidget *editorPane(const char *title, QWidget *editor);

    Store m_store;
    Subscription m_observation;
    QToolButton *m_picker = nullptr;
    QMenu *m_menu = nullptr;
    QLabel *m_description = nullptr;
    QWidget *m_options = nullptr;
    QCheckBox *m_useHex = nullptr;
    QCheckBox *m_useUpperCase = nullptr;
    QCheckBox *m_use0xPrefix = nullptr;
    QLineEdit *m_separator = nullptr;
    std::vector<std::pair<QString, QLabel *>> m_counts;
    ToolTextEditor *m_input = nullptr;
    TextDisplay *m_output = nullptr;
    QLabel *m_outputNotice = nullptr;
};

} // namespace tw::ui
