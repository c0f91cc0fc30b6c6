#include "ForceWindow.h"

#include "desktop/ApplicationWindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>

namespace {

// The window system answers the activation with an event of its own; give it a moment. A
// desktop that refuses (focus-stealing prevention) never answers, hence the bound.
constexpr int ActivationWaitMs = 250;

bool IsInFront(QWidget *window)
{
    return window->isActiveWindow() && !window->isMinimized();
}

} // namespace

bool BringWindowToForeground(QWidget *Wnd)
{
    if (!Wnd)
        return false;
    QWidget *window = Wnd->window();
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    if (IsInFront(window))
        return true;
    window->raise();
    window->activateWindow();
    const QDeadlineTimer deadline(ActivationWaitMs);
    QTimer tick; // wakes the wait below when no event comes
    tick.start(20);
    while (!IsInFront(window) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                        QEventLoop::ExcludeUserInputEvents);
    return IsInFront(window);
}

bool RestoreApplication()
{
    QWidget *main = MainWindow();
    if (!main || !main->isVisible())
        main = ApplicationWindow();
    // Minimising the main window took the others along; they come back with it, beneath it.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (window != main && window->isVisible() && window->isMinimized() &&
            (type == Qt::Window || type == Qt::Dialog))
            window->showNormal();
    }
    return BringWindowToForeground(main);
}
