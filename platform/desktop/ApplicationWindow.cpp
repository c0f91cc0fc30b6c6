#include "desktop/ApplicationWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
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

QPointer<QWidget> &MainWindowRef()
{
    static QPointer<QWidget> window;
    return window;
}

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

QWidget *MainWindow()
{
    return MainWindowRef().data();
}

void SetMainWindow(QWidget *Window)
{
    MainWindowRef() = Window;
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

QRect FitToWorkArea(const QRect &Bounds, const QSize &Least, const QRect &Fallback)
{
    const QScreen *screen = ScreenNearest(Bounds.topLeft());
    if (!screen)
        return Bounds;
    const QRect area = screen->availableGeometry();
    const int right = area.left() + area.width();
    const int bottom = area.top() + area.height();
    int left = Bounds.left(), top = Bounds.top(), width = Bounds.width(), height = Bounds.height();
    // Shortening to the bottom edge would leave no window at all: it moves up instead.
    if (top >= bottom)
        top = bottom - height;
    if (left + width > right)
        left = right - width;
    if (top + height > bottom) {
        height = std::max(bottom - top, Least.height());
        top = std::min(top, bottom - height);
    }
    const QRect fitted(left, top, width, height);
    if (width <= 0 || height <= 0 || !fitted.intersects(area))
        return Fallback;
    return fitted;
}

namespace {

const char *const PlacementName = "orvixFramePlacement";

QMargins KnownFrame(const QWidget *Window)
{
    const QWindow *handle = Window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

// The frame's corner goes where the bounds say: before the frame is known, move() asks the
// window manager for that (north-west gravity); once it is known, the client goes inside it
// by the extents the window system gives now. move() would take off the frame the widget
// last noted instead, and a window made anew (a close destroys the native window) may have
// noted none although the manager frames it again: its client would land on the frame's
// corner, the frame a title bar higher each time.
// The client's size is the bounds' less the frame as known.
void Place(QWidget *Window, const QRect &Bounds, const QMargins &Frame)
{
    const QSize client(std::max(0, Bounds.width() - Frame.left() - Frame.right()),
                       std::max(0, Bounds.height() - Frame.top() - Frame.bottom()));
    if (Frame.isNull()) {
        Window->resize(client);
        Window->move(Bounds.topLeft());
        return;
    }
    Window->setGeometry(QRect(Bounds.topLeft() + QPoint(Frame.left(), Frame.top()), client));
}

// The corner alone, the size the window has.
void PlaceCorner(QWidget *Window, const QPoint &Corner, const QMargins &Frame)
{
    if (Frame.isNull())
        Window->move(Corner);
    else
        Window->setGeometry(QRect(Corner + QPoint(Frame.left(), Frame.top()), Window->size()));
}

// A window manager frames a window only when it is shown, and only then are the frame's
// extents known: until then the wanted bounds wait here, and the client is fitted to them each
// time the frame turns out other than assumed. It goes at the first showing with a known frame;
// without a manager (no frame ever) it waits on, doing nothing, so that a frame added later
// is still allowed for. A move or resize of the user's comes after the frame is known, and
// is never undone; a size the program sets before the window shows is kept.
class TFramePlacement : public QObject {
public:
    TFramePlacement(QWidget *Window, const QRect &Bounds, const QMargins &Assumed)
        : QObject(Window), FWindow(Window), FBounds(Bounds), FAssumed(Assumed),
          FSize(Window->size())
    {
        setObjectName(QLatin1String(PlacementName));
        Window->installEventFilter(this);
        Follow();
    }

    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        const QEvent::Type type = Event->type();
        if (Watched == FWindow && type == QEvent::WinIdChange)
            Follow();
        if (FDone || (type != QEvent::Show && type != QEvent::Expose && type != QEvent::Move &&
                      type != QEvent::Resize))
            return false;
        const QWindow *handle = FWindow->windowHandle();
        if (!handle || !FWindow->isVisible())
            return false;
        // A size the program gave the window after the bounds, before it showed, stays.
        if (type == QEvent::Show && FWindow->size() != FSize)
            FOwnSize = true;
        const QMargins frame = handle->frameMargins();
        // While the manager frames the window, the extents read back pass through the moment
        // the client still sits at the frame's corner in a frame already its full size: a
        // placement by those would reach the manager after the right one, which Qt would
        // then drop as the geometry it already has.
        if (frame.left() == 0 && frame.top() == 0 && !frame.isNull())
            return false;
        if (frame != FAssumed) {
            FAssumed = frame;
            if (FOwnSize)
                PlaceCorner(FWindow, FBounds.topLeft(), frame);
            else
                Place(FWindow, FBounds, frame);
            FSize = FWindow->size();
        }
        // Shown in its frame: from now on the window is the user's.
        if (handle->isExposed() && !frame.isNull())
            Finish();
        return false;
    }

private:
    // Expose goes to the platform window, which is made at the first show.
    void Follow()
    {
        if (QWindow *handle = FWindow->windowHandle(); handle && handle != FHandle) {
            FHandle = handle;
            handle->installEventFilter(this);
        }
    }

    void Finish()
    {
        FDone = true;
        deleteLater();
    }

    QWidget *FWindow;
    QPointer<QWindow> FHandle;
    QRect FBounds;
    QMargins FAssumed;
    QSize FSize;
    bool FOwnSize = false;
    bool FDone = false;
};

} // namespace

void SetWindowBounds(QWidget *Window, const QRect &Bounds)
{
    // A later placement replaces one still waiting for the frame.
    const QObjectList children = Window->children();
    for (QObject *child : children)
        if (child->objectName() == QLatin1String(PlacementName))
            delete child;
    const QMargins frame = KnownFrame(Window);
    Place(Window, Bounds, frame);
    if (!Window->isVisible() || frame.isNull())
        new TFramePlacement(Window, Bounds, frame);
}
