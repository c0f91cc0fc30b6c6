#include "vcl/AppException.h"

#include "desktop/ApplicationWindow.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <cstdio>
#include <mutex>

namespace {

std::mutex hookLock;
TExceptionEvent &Handler()
{
    static TExceptionEvent handler;
    return handler;
}
TErrorBox &Box()
{
    static TErrorBox box;
    return box;
}

void StandardBox(const QString &Text)
{
    // A program without widgets has no box to show: the text goes to standard error.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s\n", qPrintable(Text));
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), ApplicationTitle(), Text);
}

} // namespace

void SetApplicationOnException(TExceptionEvent Handler_)
{
    std::lock_guard guard(hookLock);
    Handler() = std::move(Handler_);
}

void ApplicationHandleException(const QString &SenderClass, const Exception &E)
{
    TExceptionEvent handler;
    {
        std::lock_guard guard(hookLock);
        handler = Handler();
    }
    if (handler) {
        handler(SenderClass, E);
        return;
    }
    // Until the program installs its handler there is no log and no window to show a box
    // in: the error goes to standard error, so that it is not lost.
    const QString text =
        SenderClass.isEmpty() ? E.Message : SenderClass + QStringLiteral(": ") + E.Message;
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void SetApplicationErrorBox(TErrorBox Box_)
{
    std::lock_guard guard(hookLock);
    Box() = std::move(Box_);
}

void ApplicationShowException(const Exception &E)
{
    TErrorBox box;
    {
        std::lock_guard guard(hookLock);
        box = Box();
    }
    if (!box)
        box = StandardBox;
    const QString text = E.Message;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        box(text);
    else
        // A box belongs to the GUI thread; the thread that failed goes on at once.
        QMetaObject::invokeMethod(
            app, [box, text] { box(text); }, Qt::QueuedConnection);
}
