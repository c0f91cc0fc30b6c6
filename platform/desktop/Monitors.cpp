/*
 * Falls back to an empty QRect when ScreenNearest finds no screen.
 */
#include "Monitors.h"

#include "ApplicationWindow.h"

#include <QScreen>

QRect WorkAreaNear(QPoint Pos)
{
    const QScreen *screen = ScreenNearest(Pos);
    return screen ? screen->availableGeometry() : QRect();
}
