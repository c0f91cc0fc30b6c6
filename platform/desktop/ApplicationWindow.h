#pragma once
// The window that stands for the whole program, where the original platform had one hidden
// window per application: dialogs take it as their parent, and bringing it forward brings the
// program forward.

class QWidget;

// The program's active window; else a visible (perhaps minimised) program window, else a
// visible dialog; null when no window is shown.
QWidget *ApplicationWindow();
