#pragma once
// Tests on a real X server (Xvfb): screenshots of windows as the server shows them, the
// windows of a program found through the X tools (xdotool, xprop, xwininfo) and worked with
// the mouse and keys, and the programs themselves started there.

#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

class QProcess;
class TPrivateBus;

namespace XScreen {

// A test program starts an X server of its own (Xvfb, on a display it picks itself) and uses
// the X platform in place of the offscreen one of the other tests; without Xvfb it ends the
// process with exit code 1, naming the package.
// With ORVIX_WINDOW_MANAGER naming one (openbox), that window manager runs beside the X
// server, as on a desktop, before the test's first window.
void RunUnderXvfb(int argc, char *argv[]);
// True in the run under a window manager.
bool UnderWindowManager();
// Starts the manager ORVIX_WINDOW_MANAGER names and waits until it runs; ends the process
// with exit code 1 when it cannot.
void StartWindowManager();

// A window that drew nothing is one colour.
bool Drawn(const QPixmap &Shot);
// Into build/tests/images; under a window manager with "-window-manager" before the suffix.
void SaveShot(const QPixmap &Shot, const QString &Name);
// What the X server shows of Window, saved under Name; fails when it drew nothing.
void Save(QWidget *Window, const QString &Name);

// Output of an X tool; empty when it fails.
QString XTool(const QString &Program, const QStringList &Arguments);
bool Xdo(const QStringList &Arguments);
// The viewable windows of process Pid.
QList<WId> ProcessWindows(qint64 Pid);
QString Property(WId Window, const QString &Name);
// A viewable window of process Pid whose _NET_WM_WINDOW_TYPE names Type (or, with Title,
// whose WM_NAME begins with it); 0 while there is none.
WId WindowOfType(qint64 Pid, const QString &Type, const QString &Title = QString());
// The open popup menu of process Pid: its viewable window that the window manager leaves
// alone; 0 while there is none.
WId OpenMenu(qint64 Pid);
// Opens the menu with the right button at (X, Y) of Window (negative: from the far edge) and
// chooses its entry Index (separators not counted) with the keyboard.
void ChooseFromMenu(qint64 Pid, WId Window, int X, int Y, int Index);
// The mapped top-level window of process Pid titled exactly Title; 0 while there is none.
WId ProcessWindow(qint64 Pid, const QString &Title);
// The window's name as the X server holds it (WM_NAME).
QString WindowName(WId Window);

// The outer bounds of a top-level window as the X server shows it: with its manager's frame
// (_NET_FRAME_EXTENTS), where it has one.
QRect FrameGeometry(WId Window);
// Minimised (iconified) by the window manager.
bool Minimized(WId Window);
bool Viewable(WId Window);
// The window the manager holds active (_NET_ACTIVE_WINDOW); 0 for none.
WId ActiveWindow();
// The managed windows, bottom to top (_NET_CLIENT_LIST_STACKING).
QList<WId> Stacking();

// Program on the X server, with Bus as its session bus; false when it does not start.
bool StartOnXServer(const TPrivateBus &Bus, QProcess &Process, const QString &Program,
                    const QStringList &Arguments = {});

} // namespace XScreen
