#pragma once
// The window that stands for the whole program, where the original platform had one hidden
// window per application: dialogs take it as their parent, and bringing it forward brings the
// program forward. Beside it the program's window handle and title, which the device
// libraries are handed so that their windows and messages belong to the program, and the
// screen a point belongs to.

#include "messages/WindowMessages.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QScreen;
class QWidget;

// The program's active window unless that is a splash window; else a visible (perhaps
// minimised) program window, else a visible dialog; null when no window is shown.
QWidget *ApplicationWindow();

// The window that stands for the program on the desktop (the site manager's device list):
// a later start of the program restores the program's windows and brings this one to the
// front. Null until a program names one, and again once it is gone. Main thread only.
QWidget *MainWindow();
void SetMainWindow(QWidget *Window);

// The handle of the program's message window, for the device libraries; 0 until a program
// sets it. Any thread may read it.
HWND ApplicationHandle();
void SetApplicationHandle(HWND Handle);

// The program's one title, for captions and message boxes. Until a program sets it: the
// display name of a program with a screen, else the application name.
QString ApplicationTitle();
void SetApplicationTitle(const QString &Title);

// The screen holding Pos, else the one nearest to it (a point in the gap between two
// screens, or off every screen); null only when there is no screen at all.
QScreen *ScreenNearest(QPoint Pos);

// Stored bounds brought onto the work area of the screen nearest to their top-left corner, so
// that a window comes back where it can be reached: a window whose top lies below that area's
// bottom moves up by its height, one beyond the right edge moves left, one beyond the bottom
// is shortened to the bottom, never below Least's height (it moves up for the rest). The left
// and top edges are otherwise left alone. Bounds of no size, or bounds that still meet no part
// of the area (a screen that is gone), give Fallback. Without any screen, Bounds stay.
QRect FitToWorkArea(const QRect &Bounds, const QSize &Least, const QRect &Fallback);

// Sets a top-level window's outer bounds (frame included), as stored placements give them:
// the window manager's frame lands on Bounds, also where it frames the window only when it is
// shown, so that the window's frame geometry read back later is Bounds again.
void SetWindowBounds(QWidget *Window, const QRect &Bounds);
