/*
 * Routes an error to one replaceable process-wide handler guarded by a mutex, drops EAbort
 * silently, and prints to standard error when the handler is empty.
 */
#include "ApplicationErrors.h"

#include <cstdio>
#include <mutex>

static std::mutex HandlerLock;
static TApplicationErrorHandler Handler;

void SetApplicationErrorHandler(TApplicationErrorHandler Value)
{
    std::lock_guard<std::mutex> guard(HandlerLock);
    Handler = std::move(Value);
}

void HandleApplicationError(const QString &SenderClass, const Exception &Error)
{
    if (dynamic_cast<const EAbort *>(&Error))
        return;
    // The handler is copied and called outside the lock, so it may itself install another without
    // deadlock.
    TApplicationErrorHandler handler;
    {
        std::lock_guard<std::mutex> guard(HandlerLock);
        handler = Handler;
    }
    if (handler) {
        handler(SenderClass, Error);
        return;
    }
    std::fprintf(stderr, "%s: %s (%s)\n", qUtf8Printable(SenderClass),
                 qUtf8Printable(Error.Message), qUtf8Printable(Error.ClassName()));
}
