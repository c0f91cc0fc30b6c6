#include "desktop/DisplayCheck.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace {

// The platform Qt will load: "-platform NAME" on the command line wins over the variable.
QByteArray ChosenPlatform(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return QByteArray(argv[i + 1]);
    return qgetenv("QT_QPA_PLATFORM");
}

// Only the window-system plugins need a display; offscreen, minimal, vnc and the like do not.
bool DisplayMissing(const QByteArray &Platform)
{
    // "xcb:option=..." and lists such as "wayland;xcb" name the plugins Qt tries in turn.
    const QList<QByteArray> names =
        Platform.isEmpty() ? QList<QByteArray>{"xcb"} : Platform.split(';');
    for (QByteArray name : names) {
        name = name.left(name.indexOf(':') < 0 ? name.size() : name.indexOf(':')).trimmed();
        if (name == "xcb") {
            if (!qEnvironmentVariableIsEmpty("DISPLAY"))
                return false;
        } else if (name.startsWith("wayland")) {
            if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

QByteArray GProgram;
QtMessageHandler GPreviousHandler = nullptr;
QList<std::tuple<QtMsgType, QString, QString>> GHeldMessages;

[[noreturn]] void EndWithoutDisplay()
{
    const QByteArray line = NoDisplayMessage(QString::fromLocal8Bit(GProgram)).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    // The application is half made: no destructor of it may run.
    _exit(1);
}

// While the platform plugin starts, its warnings are held back: when it fails, the one line
// above says what to do; when it succeeds, they are passed on as they came.
void HoldingHandler(QtMsgType Type, const QMessageLogContext &Context, const QString &Message)
{
    if (Type == QtFatalMsg)
        EndWithoutDisplay();
    GHeldMessages.append(
        {Type, QString::fromUtf8(Context.category ? Context.category : ""), Message});
}

} // namespace

QString NoDisplayMessage(const QString &Program)
{
    return QStringLiteral("%1: no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen to run it "
                          "without windows")
        .arg(Program);
}

std::unique_ptr<QApplication> CreateDesktopApplication(int &argc, char **argv, const char *Program)
{
    GProgram = Program;
    if (DisplayMissing(ChosenPlatform(argc, argv)))
        EndWithoutDisplay();
    GPreviousHandler = qInstallMessageHandler(HoldingHandler);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(GPreviousHandler);
    const auto held = std::exchange(GHeldMessages, {});
    for (const auto &[type, category, message] : held) {
        const QByteArray name = category.toUtf8();
        QMessageLogContext context(nullptr, 0, nullptr,
                                   name.isEmpty() ? nullptr : name.constData());
        qt_message_output(type, context, message);
    }
    return application;
}
