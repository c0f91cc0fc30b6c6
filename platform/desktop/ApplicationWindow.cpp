#include "desktop/ApplicationWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <optional>

namespace {

std::atomic<HWND> applicationHandle{0};

// Read by error boxes that any thread may raise.
std::mutex titleLock;
std::optional<QString> applicationTitle;

} // namespace

QWidget *ApplicationWindow()
{
    // A splash window goes by itself a moment later: a dialog that took it as parent would go
    // with it, so it never stands for the program, not even while it is active.
    QWidget *active = QApplication::activeWindow();
    if (active && active->windowType() != Qt::SplashScreen)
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

HWND ApplicationHandle()
{
    return applicationHandle.load();
}

void SetApplicationHandle(HWND Handle)
{
    applicationHandle.store(Handle);
}

QString ApplicationTitle()
{
    {
        const std::lock_guard<std::mutex> guard(titleLock);
        if (applicationTitle)
            return *applicationTitle;
    }
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QGuiApplication::applicationDisplayName();
    return QCoreApplication::applicationName();
}

void SetApplicationTitle(const QString &Title)
{
    const std::lock_guard<std::mutex> guard(titleLock);
    applicationTitle = Title;
}

QScreen *ScreenNearest(QPoint Pos)
{
    if (QScreen *screen = QGuiApplication::screenAt(Pos))
        return screen;
    QScreen *best = QGuiApplication::primaryScreen();
    long long bestDistance = LLONG_MAX;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const long long dx = Pos.x() < g.left()    ? g.left() - Pos.x()
                             : Pos.x() > g.right() ? Pos.x() - g.right()
                                                   : 0;
        const long long dy = Pos.y() < g.top()      ? g.top() - Pos.y()
                             : Pos.y() > g.bottom() ? Pos.y() - g.bottom()
                                                    : 0;
        if (dx * dx + dy * dy < bestDistance) {
            bestDistance = dx * dx + dy * dy;
            best = screen;
        }
    }
    return best;
}

void SetWindowBounds(QWidget *Window, const QRect &Bounds)
{
    // A shown window's frame as the platform has it now: the widget's own record of it may
    // still be the one from before the window was shown.
    QMargins frame;
    if (const QWindow *handle = Window->windowHandle(); handle && Window->isVisible()) {
        frame = handle->frameMargins();
    } else {
        const QRect outer = Window->frameGeometry();
        const QRect client = Window->geometry();
        frame = QMargins(client.left() - outer.left(), client.top() - outer.top(),
                         outer.right() - client.right(), outer.bottom() - client.bottom());
    }
    Window->setGeometry(Bounds.left() + frame.left(), Bounds.top() + frame.top(),
                        std::max(0, Bounds.width() - frame.left() - frame.right()),
                        std::max(0, Bounds.height() - frame.top() - frame.bottom()));
}
