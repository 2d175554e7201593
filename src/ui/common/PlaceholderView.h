// Stands in the place of a tool whose own view is not part of this build yet: its title and a
// short note.
#pragma once

#include <QWidget>

class QLabel;

namespace tw::ui {

class PlaceholderView : public QWidget {
    Q_OBJECT
public:
    PlaceholderView(const QString &title, const QString &note, QWidget *parent = nullptr);
    QString title() const;

private:
    QLabel *m_title;
};

} // namespace tw::ui
