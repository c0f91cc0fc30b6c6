#include "support/XScreen.h"

#include "support/OutsideTools.h"
#include "support/PrivateBus.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace XScreen {

namespace {

// The X server picks a free display itself and names it on a pipe once it takes connections
// (-displayfd): tests started side by side never share a display, as two that look up a free
// number first (xvfb-run -a) may, the one then drawing on the other's server until it ends.
// The server ends with this process.
void StartXvfb()
{
    const auto fail = [](const char *Why) {
        std::fprintf(stderr, "%s\n%s\n", Why,
                     qPrintable(MissingOutsideTools({QStringLiteral("Xvfb")})));
        std::exit(1);
    };
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        fail("no pipe for the X server");
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        // A copy of the write end that the server keeps across its exec; its warnings (the
        // keyboard map's) are no test's output.
        const int fd = ::dup(pipeEnds[1]);
        if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        char number[16];
        std::snprintf(number, sizeof number, "%d", fd);
        // No reset when its last client leaves: the window manager's first connection may
        // come only after a look at the root window has come and gone, and a server that
        // resets meanwhile refuses it.
        ::execlp("Xvfb", "Xvfb", "-displayfd", number, "-noreset", "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    if (pid < 0)
        fail("the X server could not be started");
    QByteArray display;
    for (;;) {
        pollfd wait{pipeEnds[0], POLLIN, 0};
        if (::poll(&wait, 1, 60000) <= 0)
            break;
        char c = 0;
        const ssize_t got = ::read(pipeEnds[0], &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            break;
        display.append(c);
    }
    ::close(pipeEnds[0]);
    if (display.isEmpty())
        fail("the X server did not start");
    qputenv("DISPLAY", ":" + display);
}

} // namespace

void RunUnderXvfb(int, char *[])
{
    if (!qEnvironmentVariableIsSet("ORVIX_UNDER_XVFB")) {
        qputenv("ORVIX_UNDER_XVFB", "1");
        StartXvfb();
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (UnderWindowManager())
        StartWindowManager();
}

bool UnderWindowManager()
{
    return !qEnvironmentVariableIsEmpty("ORVIX_WINDOW_MANAGER");
}

void StartWindowManager()
{
    const QByteArray program = qgetenv("ORVIX_WINDOW_MANAGER");
    const auto missing = [&] {
        std::fprintf(stderr, "%s\n",
                     qPrintable(MissingOutsideTools({QString::fromLocal8Bit(program)})));
        std::exit(1);
    };
    // No QProcess yet: the application is not made. The manager ends with the X server.
    const pid_t pid = fork();
    if (pid == 0) {
        // Its own session: the test's end signals are not its.
        setsid();
        execlp(program.constData(), program.constData(), "--sm-disable", nullptr);
        _exit(127);
    }
    if (pid < 0)
        missing();
    // The manager runs once it names itself on the root window and lists the windows it
    // manages (none yet): it names itself while it is still starting, and a window mapped then
    // may never be shown. The test's windows come after.
    for (int i = 0; i < 600; ++i) {
        if (FILE *check =
                popen("xprop -root _NET_SUPPORTING_WM_CHECK _NET_CLIENT_LIST 2>/dev/null", "r")) {
            char line[256] = {};
            int named = 0;
            while (std::fgets(line, sizeof line, check))
                if (std::strstr(line, "window id") != nullptr)
                    ++named;
            pclose(check);
            if (named == 2)
                return;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            missing();
        usleep(100000);
    }
    std::fprintf(stderr, "%s did not start on the X server\n", program.constData());
    std::exit(1);
}

bool Drawn(const QPixmap &Shot)
{
    const QImage image = Shot.toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    return colours.size() > 2;
}

void SaveShot(const QPixmap &Shot, const QString &Name)
{
    const QString folder = QStringLiteral(ORVIX_BINARY_DIR "/tests/images");
    QVERIFY(QDir().mkpath(folder));
    // The run under a window manager leaves its own pictures beside the other's.
    QString name = Name;
    if (UnderWindowManager())
        name.insert(name.lastIndexOf(u'.') < 0 ? name.size() : name.lastIndexOf(u'.'),
                    QStringLiteral("-window-manager"));
    QVERIFY(Shot.save(folder + QLatin1Char('/') + name));
}

void Save(QWidget *Window, const QString &Name)
{
    QVERIFY(QTest::qWaitForWindowExposed(Window, 30000));
    // What the X server shows, not what the widget would paint on its own; a window manager
    // passes a new size on a moment later.
    QPixmap shot;
    QTRY_VERIFY_WITH_TIMEOUT(!(shot = Window->screen()->grabWindow(Window->winId())).isNull() &&
                                 shot.size() == Window->size() * shot.devicePixelRatio(),
                             30000);
    SaveShot(shot, Name);
    QVERIFY(Drawn(shot));
}

QString XTool(const QString &Program, const QStringList &Arguments)
{
    QProcess p;
    // Window names in UTF-8, not in escapes.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(Program, Arguments);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool Xdo(const QStringList &Arguments)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), Arguments);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

QList<WId> ProcessWindows(qint64 Pid)
{
    QList<WId> windows;
    const QString ids = XTool(QStringLiteral("xdotool"),
                              {"search", "--onlyvisible", "--pid", QString::number(Pid)});
    for (const QString &id : ids.split(u'\n', Qt::SkipEmptyParts))
        windows << id.toULongLong();
    return windows;
}

QString Property(WId Window, const QString &Name)
{
    return XTool(QStringLiteral("xprop"), {"-id", QString::number(Window), Name}).trimmed();
}

WId WindowOfType(qint64 Pid, const QString &Type, const QString &Title)
{
    for (WId window : ProcessWindows(Pid)) {
        if (!Property(window, QStringLiteral("_NET_WM_WINDOW_TYPE")).contains(Type))
            continue;
        if (!Title.isEmpty() &&
            !Property(window, QStringLiteral("WM_NAME")).contains(QStringLiteral("\"") + Title))
            continue;
        return window;
    }
    return 0;
}

WId OpenMenu(qint64 Pid)
{
    for (WId window : ProcessWindows(Pid))
        if (XTool(QStringLiteral("xwininfo"), {"-id", QString::number(window)})
                .contains(QStringLiteral("Override Redirect State: yes")))
            return window;
    return 0;
}

void ChooseFromMenu(qint64 Pid, WId Window, int X, int Y, int Index)
{
    const QString geometry = XTool(QStringLiteral("xwininfo"), {"-id", QString::number(Window)});
    const auto value = [&](const char *Name) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(\\d+)").arg(QLatin1String(Name)));
        return re.match(geometry).captured(1).toInt();
    };
    const int x = X >= 0 ? X : value("Width") + X;
    const int y = Y >= 0 ? Y : value("Height") + Y;
    QVERIFY(Xdo({"mousemove", "--window", QString::number(Window), QString::number(x),
                 QString::number(y), "click", "3"}));
    QTRY_VERIFY_WITH_TIMEOUT(OpenMenu(Pid) != 0, 60000);
    QStringList keys{"key", "--delay", "100"};
    for (int i = 0; i <= Index; ++i)
        keys << QStringLiteral("Down");
    keys << QStringLiteral("Return");
    QVERIFY(Xdo(keys));
    QTRY_VERIFY_WITH_TIMEOUT(OpenMenu(Pid) == 0, 60000);
}

WId ProcessWindow(qint64 Pid, const QString &Title)
{
    const QString tree = XTool(QStringLiteral("xwininfo"), {"-root", "-tree"});
    static const QRegularExpression line(QStringLiteral("^\\s*(0x[0-9a-f]+) \"([^\"]*)\""),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(tree); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(2) != Title)
            continue;
        const QString id = m.captured(1);
        if (!XTool(QStringLiteral("xprop"), {"-id", id, "_NET_WM_PID"})
                 .contains(QStringLiteral("= %1").arg(Pid)))
            continue;
        if (!XTool(QStringLiteral("xwininfo"), {"-id", id})
                 .contains(QStringLiteral("Map State: IsViewable")))
            continue;
        return id.toULongLong(nullptr, 16);
    }
    return 0;
}

QString WindowName(WId Window)
{
    return XTool(QStringLiteral("xprop"), {"-id", QString::number(Window), "-notype", "WM_NAME"})
        .trimmed();
}

QRect FrameGeometry(WId Window)
{
    const QString info = XTool(QStringLiteral("xwininfo"), {"-id", QString::number(Window)});
    const auto value = [&](const char *Name) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(Name)));
        return re.match(info).captured(1).toInt();
    };
    QRect frame(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
                value("Height"));
    // left, right, top, bottom; a window without a manager has no frame.
    static const QRegularExpression extents(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"));
    const QRegularExpressionMatch m =
        extents.match(Property(Window, QStringLiteral("_NET_FRAME_EXTENTS")));
    if (m.hasMatch())
        frame.adjust(-m.captured(1).toInt(), -m.captured(3).toInt(), m.captured(2).toInt(),
                     m.captured(4).toInt());
    return frame;
}

bool Minimized(WId Window)
{
    return Property(Window, QStringLiteral("_NET_WM_STATE"))
        .contains(QStringLiteral("_NET_WM_STATE_HIDDEN"));
}

bool Viewable(WId Window)
{
    return XTool(QStringLiteral("xwininfo"), {"-id", QString::number(Window)})
        .contains(QStringLiteral("Map State: IsViewable"));
}

WId ActiveWindow()
{
    static const QRegularExpression id(QStringLiteral("window id # (0x[0-9a-f]+)"));
    const QString active = XTool(QStringLiteral("xprop"), {"-root", "_NET_ACTIVE_WINDOW"});
    return id.match(active).captured(1).toULongLong(nullptr, 16);
}

QList<WId> Stacking()
{
    QList<WId> windows;
    const QString list = XTool(QStringLiteral("xprop"), {"-root", "_NET_CLIENT_LIST_STACKING"});
    static const QRegularExpression id(QStringLiteral("0x[0-9a-f]+"));
    for (auto it = id.globalMatch(list); it.hasNext();)
        windows << it.next().captured(0).toULongLong(nullptr, 16);
    return windows;
}

bool StartOnXServer(const TPrivateBus &Bus, QProcess &Process, const QString &Program,
                    const QStringList &Arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), Bus.Address);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    Process.setProcessEnvironment(env);
    Process.start(Program, Arguments);
    return Process.waitForStarted(30000);
}

} // namespace XScreen
