#pragma once
// The offscreen platform with two screens side by side, of different sizes, the primary one
// the smaller: for tests of windows placed on a monitor or kept on screen.

#include <QTemporaryDir>

// Sets QT_QPA_PLATFORM before the application is made; the screen file lies in Dir, which
// must live as long as the application. False when the file cannot be written.
bool UseTwoOffscreenScreens(const QTemporaryDir &Dir);
