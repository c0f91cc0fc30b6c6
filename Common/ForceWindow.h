#pragma once
// Bringing a window of this program to the front, restored from the task bar if need be.

class QWidget;

// Restores Wnd when it is minimised, raises and activates it, and tells whether it is the
// active window afterwards (false for null). Only Wnd itself is touched, nothing that other
// programs would notice beyond its coming forward.
bool BringWindowToForeground(QWidget *Wnd);

// What a later start of the program does to the running one: every program window that was
// minimised is restored, and the main window (the active one where the program names none)
// comes to the front above them. Tells whether it is in front.
bool RestoreApplication();
