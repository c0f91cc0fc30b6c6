/*
 * Routes a beep through one replaceable function held in a static, falling back to QApplication's
 * sound.
 */
#include "Beep.h"

#include <QApplication>

namespace {
std::function<void()> &BeepHandler()
{
    static std::function<void()> handler;
    return handler;
}
} // namespace

void Beep()
{
    if (BeepHandler())
        BeepHandler()();
    else
        QApplication::beep();
}

void SetBeepHandler(std::function<void()> Handler)
{
    // An empty Handler brings the sound back.
    BeepHandler() = std::move(Handler);
}
