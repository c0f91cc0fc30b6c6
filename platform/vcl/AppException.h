#pragma once
// The program's handler for errors that nobody caught: the program installs one (to log the
// error), and every place that ends an error unhandled passes it here, on any thread.

#include "vcl/SysUtils.h"

#include <QString>
#include <exception>
#include <functional>

// SenderClass names the class of the object that passed the error on; empty when none did.
using TExceptionEvent = std::function<void(const QString &SenderClass, const Exception &E)>;
using TErrorBox = std::function<void(const QString &Text)>;

void SetApplicationOnException(TExceptionEvent Handler);
// Runs the installed handler on the calling thread; without one the error goes to standard
// error.
void ApplicationHandleException(const QString &SenderClass, const Exception &E);
// The standard error box with the error's message. From another thread the box is queued to
// the GUI thread and the caller does not wait for it.
void ApplicationShowException(const Exception &E);
// Replaces the box (a window-less run, a test); an empty function restores the standard one.
void SetApplicationErrorBox(TErrorBox Box);

// Runs Body; what it raises goes to ApplicationHandleException with SenderClass. Event handlers
// of the toolkit run their work through it: an exception must not leave a Qt event handler.
template <class F> void HandleExceptions(const QString &SenderClass, F &&Body)
{
    try {
        Body();
    } catch (const Exception &E) {
        ApplicationHandleException(SenderClass, E);
    } catch (const std::exception &E) {
        ApplicationHandleException(SenderClass, Exception(QString::fromLocal8Bit(E.what())));
    }
}
