#include "desktop/ApplicationWindow.h"

#include <QApplication>
#include <QWidget>

QWidget *ApplicationWindow()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    // Popups, tool tips and the like come and go with the mouse; they never stand for the
    // program.
    // A program window comes before a dialog it may have left open.
    QWidget *dialog = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible())
            continue;
        const Qt::WindowType type = widget->windowType();
        if (type == Qt::Window)
            return widget;
        if (type == Qt::Dialog && !dialog)
            dialog = widget;
    }
    return dialog;
}
