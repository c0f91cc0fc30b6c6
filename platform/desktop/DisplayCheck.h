#pragma once
// A desktop program started where no display can be reached: Qt's platform plugin would end
// it with an abort and a core dump, which tells the user nothing. The check says why in one
// line and ends the program with code 1 instead.

#include <QApplication>

#include <memory>

// Constructs the program's QApplication. Where the chosen platform needs a display that is
// not set, or cannot be reached, prints "<Program>: no display: ..." to standard error and
// ends the process with exit code 1; what Qt says while it tries is not shown then.
std::unique_ptr<QApplication> CreateDesktopApplication(int &argc, char **argv, const char *Program);

// The line printed for a program without a display.
QString NoDisplayMessage(const QString &Program);
