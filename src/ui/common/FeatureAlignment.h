// The alignment of labelled rows on one vertical line.
#pragma once

#include <vector>

class QLabel;

namespace tw::ui {

// Lines labelled rows up on one vertical line: every label added gets the width of the widest and
// ends its text there.
class FeatureAlignment {
public:
    void add(QLabel *label);
    void apply();

private:
    std::vector<QLabel *> m_labels;
};

} // namespace tw::ui
