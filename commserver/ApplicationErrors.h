#pragma once
// The program's handler for errors that end a thread of their own, such as the modem's dial
// and hang-up threads. The main window installs one that appends the error to "error.log" and
// shows it; until then (and in programs without that window) the error goes to standard
// error. A silent abort never reaches the handler.

#include "vcl/SysUtils.h"

#include <QString>
#include <functional>

// SenderClass names the class of the object that passed the error on.
using TApplicationErrorHandler =
    std::function<void(const QString &SenderClass, const Exception &Error)>;

// An empty handler restores the one that writes to standard error.
void SetApplicationErrorHandler(TApplicationErrorHandler Handler);
// Any thread; the handler runs on the caller's thread.
void HandleApplicationError(const QString &SenderClass, const Exception &Error);
