#pragma once
// The monitors' work areas for code that places windows without showing any (the site
// manager's configuration hands free bounds to device libraries): the work area of a screen
// is what its task bars and panels leave free.

#include <QPoint>
#include <QRect>

// The work area of the screen holding Pos, else of the one nearest to it; empty when there is
// no screen.
QRect WorkAreaNear(QPoint Pos);
