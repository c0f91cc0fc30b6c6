#pragma once
// The font dialog with a colour button: where a font is chosen, its colour goes with it.

#include "vcl/Graphics.h"

class QWidget;

// Starts at Font (its face, size, style and colour); OK puts the choice into Font, keeping its
// character set, and gives true. Cancel leaves Font as it was.
bool RunFontDialog(TFont &Font, QWidget *Parent);
