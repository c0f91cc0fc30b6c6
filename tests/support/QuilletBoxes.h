#pragma once
// The dialog server's boxes by a short name, each run once through its dialog object as a
// program of this system would: for the tests that look at every box the same way.

#include <QString>
#include <QStringList>

class QWidget;

// "message", "info", "login", "about", "options", "dial", "synchro".
QStringList QuilletBoxNames();
// Runs the box Box with Title as its caption (the about and time-synchronisation boxes make
// their own) over Parent; returns when the box is closed.
void RunQuilletBox(const QString &Box, const QString &Title, QWidget *Parent);
