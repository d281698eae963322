// Controls that the system names by number carry that number as their objectName, so pages and tests find
// them the way the system does (GetDlgItem), and texts are set and read alike on every kind of control.
#pragma once

#include <QString>
#include <QWidget>

// Gives `control` the number `id` as its objectName and returns it, so creation and naming read as one step.
template <typename Control>
Control* SetControlId(Control* control, int id) {
    control->setObjectName(QString::number(id));
    return control;
}

// The control numbered `id` among the descendants of `dialog`, or nullptr.
template <typename Control = QWidget>
Control* FindControl(const QWidget* dialog, int id) {
    return dialog->findChild<Control*>(QString::number(id));
}

// Sets the text a control shows: labels, buttons, group boxes, line and text edits. Other widgets are left alone.
void SetControlText(QWidget* control, const QString& text);
// The text a control shows, empty for widgets that show none.
QString ControlText(const QWidget* control);
