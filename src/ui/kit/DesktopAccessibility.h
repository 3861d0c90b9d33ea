#pragma once

#include <QAccessible>

class QWidget;

namespace vexa::DesktopAccessibility {

// The kit draws its controls from plain widgets, so a screen reader would otherwise meet anonymous
// panels and buttons whose label rows it reads a second time. `install` registers, once per process,
// the interfaces that present every kit button as one element with its role, name and state, and
// plain widgets with the role given below. Every kit widget calls it when it is created.
void install();

// Sets the accessible name only when it differs. Qt reports every assignment to assistive technology,
// and views assign on each refresh, many times a second while captions arrive: screen readers then
// fall behind on such a flood and drop what matters (the announcement of a final line).
void setName(QWidget* widget, const QString& name);

// Gives a plain widget the role of what it stands for (a status line, a notification) for assistive
// technology; its children stay as they are.
void setRole(QWidget* widget, QAccessible::Role role);

} // namespace vexa::DesktopAccessibility
