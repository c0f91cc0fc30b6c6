/*
 * Runs one binary in two roles: the test runner, and the program instance that the tests start as
 * separate processes. Control enters at main, which picks the role from the arguments. A test
 * talks to a started process only through pipes: it writes commands to standard input and reads
 * one output line at a time, so the order of lines is what proves the order of events. Several
 * tests share the same instance names, so the processes of one test must be gone before the next
 * begins, which the Instance destructor ensures even after a failed check.
 */
#include "multInst.h"

#include "instance/InstanceLock.h"
#include "support/PrivateBus.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <QWidget>
#include <QtTest>
#include <csignal>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// This program is also the instance the tests start, run as
//   tst_multInst --instance <name> [--wait-go]
// It prints "first" (its window shown minimised, nothing else pending) or "second" and then
// "ended" when its event loop has run; the first prints "front" each time its window comes
// out of the task bar into the front, answers "state" on standard input with "minimised"
// or "not minimised", ends through exit() on "exit", and ends normally when its standard
// input closes. --wait-go
// holds the guard back until a line arrives on standard input.

namespace {

// Reports the change from not being in front to being there, not the state itself, so several
// events during one wake give a single line. Window and stream must outlive this object;
// RunInstance declares both before it.
class FrontWatch : public QObject {
public:
    FrontWatch(QWidget *window, QTextStream &out) : m_window(window), m_out(out)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        // Restoring and activating a window arrive as separate events in no fixed order. Both are
        // checked on either one, so the line is printed by whichever comes last.
        if (event->type() == QEvent::WindowStateChange ||
            event->type() == QEvent::ActivationChange) {
            const bool front = !m_window->isMinimized() && m_window->isActiveWindow();
            if (front && !m_front)
                m_out << "front" << Qt::endl;
            m_front = front;
        }
        // The event is only observed; returning true would keep it from the window.
        return false;
    }

private:
    QWidget *m_window;
    QTextStream &m_out;
    bool m_front = false;
};

// The arguments are program, --instance and name, so the name is args.value(2). The guard must
// exist before FirstInstance() is asked and lives until this function returns.
int RunInstance(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    if (args.contains(QLatin1String("--wait-go"))) {
        std::string line;
        std::getline(std::cin, line);
    }
    TInstanceGuard guard(args.value(2));
    if (!FirstInstance()) {
        out << "second" << Qt::endl;
        // Nothing in this branch calls quit and no window is open, so "ended" is printed only if
        // the loop is ended from elsewhere. The tests rely on that to see that a second start
        // doesn't stay behind.
        const int rc = app.exec();
        out << "ended" << Qt::endl;
        return rc;
    }
    QWidget window;
    window.setWindowTitle(args.value(2));
    window.resize(200, 100);
    window.setWindowState(Qt::WindowMinimized);
    window.show();
    // Lets the events of showing and minimising pass before FrontWatch is installed, so that
    // start-up activity can't be reported as "front".
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    FrontWatch watch(&window, out);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        // One read may return several commands or part of one. The text is searched rather than
        // compared, so the newline doesn't matter, and "exit" wins over "state" if both arrive
        // together. Zero means the test closed the pipe; an error ends the program the same way.
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            app.quit();
        else if (QByteArray(buffer, int(n)).contains("exit"))
            std::exit(0);
        else if (QByteArray(buffer, int(n)).contains("state"))
            out << (window.isMinimized() ? "minimised" : "not minimised") << Qt::endl;
    });
    // Printed only once the filter and the input notifier are in place, so a test that has read
    // this line can send commands or start a second instance at once.
    out << (window.isMinimized() ? "first" : "first-not-minimised") << Qt::endl;
    return app.exec();
}

// One start of the instance program, read line by line.
class Instance {
public:
    // BusAddress: the session bus of another session; empty: this test's.
    explicit Instance(const QString &name, bool waitGo = false,
                      const QString &BusAddress = QString())
    {
        QStringList args{QStringLiteral("--instance"), name};
        if (waitGo)
            args << QStringLiteral("--wait-go");
        if (!BusAddress.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Only the bus address differs; the rest of the environment, the runtime folder
            // included, stays shared with the test.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), BusAddress);
            process.setProcessEnvironment(env);
        }
        process.setProgram(QCoreApplication::applicationFilePath());
        process.setArguments(args);
        // Errors of the child appear in the test's own error output, while standard output stays
        // reserved for Line().
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
    }
    ~Instance()
    {
        // A failed check returns from the test early, leaving its processes running. They are
        // killed here, which also works on one halted by SIGSTOP.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(60000);
        }
    }

    // The next line of output; empty when none comes within a minute.
    QString Line()
    {
        // Asks for a buffered line before waiting, since "second" and "ended" can arrive in one
        // read. A wait may also bring only part of a line, hence the loop. An ended process gives
        // an empty string without the full wait.
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(60000))
                return QString();
        }
        return QString::fromUtf8(process.readLine()).trimmed();
    }
    bool Finishes()
    {
        // A process ended by a signal counts as a crash and gives false, so the "killed" case
        // waits on the process directly.
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit;
    }
    // Closing standard input ends a first instance normally.
    bool Stop()
    {
        process.closeWriteChannel();
        return Finishes();
    }

    QProcess process;
};

} // namespace

class TestMultInst : public QObject {
    Q_OBJECT

private slots:
    void secondStartWakesFirstAndEnds_data();
    void secondStartWakesFirstAndEnds();
    void differentProgramsDoNotMeet();
    void nameIsFreeAfterFirstEnds_data();
    void nameIsFreeAfterFirstEnds();
    void simultaneousStartsHaveOneFirst();
    void sessionsRunTheirOwn();
    void unsafeRuntimeFolderIsNotUsed();
};

void TestMultInst::secondStartWakesFirstAndEnds_data()
{
    QTest::addColumn<bool>("firstHangs");
    QTest::newRow("first running") << false;
    QTest::newRow("first hanging") << true;
}

// In the hanging case the first process can't answer, yet the second must still end with code 0.
// The wake request has to outlast both the halt and the second process, because "front" is read
// only after SIGCONT.
void TestMultInst::secondStartWakesFirstAndEnds()
{
    QFETCH(bool, firstHangs);
    Instance first(SiteManagerInstanceName);
    QCOMPARE(first.Line(), QStringLiteral("first"));
    const pid_t firstPid = pid_t(first.process.processId());
    if (firstHangs)
        kill(firstPid, SIGSTOP);

    Instance second(SiteManagerInstanceName);
    QCOMPARE(second.Line(), QStringLiteral("second"));
    QCOMPARE(second.Line(), QStringLiteral("ended"));
    QVERIFY(second.Finishes());
    QCOMPARE(second.process.exitCode(), 0);

    if (firstHangs)
        kill(firstPid, SIGCONT);
    QCOMPARE(first.Line(), QStringLiteral("front"));
    QVERIFY(first.Stop());
}

void TestMultInst::differentProgramsDoNotMeet()
{
    Instance site(SiteManagerInstanceName);
    QCOMPARE(site.Line(), QStringLiteral("first"));
    Instance server(CommServerInstanceName);
    QCOMPARE(server.Line(), QStringLiteral("first"));

    // Each program's second start wakes that program alone.
    Instance serverAgain(CommServerInstanceName);
    QCOMPARE(serverAgain.Line(), QStringLiteral("second"));
    QCOMPARE(server.Line(), QStringLiteral("front"));
    // Output keeps its order, so had the site instance been woken by mistake, "front" would be
    // read here instead of "minimised".
    site.process.write("state\n");
    QCOMPARE(site.Line(), QStringLiteral("minimised"));
    Instance siteAgain(SiteManagerInstanceName);
    QCOMPARE(siteAgain.Line(), QStringLiteral("second"));
    QCOMPARE(site.Line(), QStringLiteral("front"));
    QVERIFY(site.Stop());
    QVERIFY(server.Stop());
}

void TestMultInst::nameIsFreeAfterFirstEnds_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("normal end") << "normal";
    QTest::newRow("exit() without clean-up") << "exit";
    QTest::newRow("killed") << "kill";
}

void TestMultInst::nameIsFreeAfterFirstEnds()
{
    QFETCH(QString, end);
    // Each row gets a name of its own, for example one ending in "-kill}", so what one row leaves
    // behind can't affect another.
    const QString name = QStringLiteral("{0B7B5E2C-AF41-4F0E-9D55-%1}").arg(end);
    {
        Instance first(name);
        QCOMPARE(first.Line(), QStringLiteral("first"));
        if (end == QLatin1String("kill")) {
            kill(pid_t(first.process.processId()), SIGKILL);
            QVERIFY(first.process.waitForFinished(60000));
            // The dead instance's socket file is still there.
            QVERIFY(QFile::exists(InstanceFolder() + u'/' +
                                  SessionInstanceName(name, SessionBusId()) +
                                  QStringLiteral(".socket")));
        } else if (end == QLatin1String("exit")) {
            first.process.write("exit\n");
            QVERIFY(first.Finishes());
            QCOMPARE(first.process.exitCode(), 0);
        } else {
            QVERIFY(first.Stop());
            QCOMPARE(first.process.exitCode(), 0);
        }
    }
    Instance next(name);
    QCOMPARE(next.Line(), QStringLiteral("first"));
    // ... and it can be woken, the old socket file being replaced by its own.
    Instance later(name);
    QCOMPARE(later.Line(), QStringLiteral("second"));
    QCOMPARE(next.Line(), QStringLiteral("front"));
    QVERIFY(next.Stop());
}

// All six processes are started and held first, then released together, so they compete for the
// name instead of taking it one after another. Which one wins is left open; only the count is
// checked.
void TestMultInst::simultaneousStartsHaveOneFirst()
{
    const QString name = QStringLiteral("{5D1E4C2A-8B3F-4A6D-9E0C-7F2B1A3C4D5E}");
    std::vector<std::unique_ptr<Instance>> starts;
    for (int i = 0; i < 6; ++i)
        starts.push_back(std::make_unique<Instance>(name, true));
    for (auto &start : starts)
        QVERIFY(start->process.waitForStarted(60000));
    for (auto &start : starts)
        start->process.write("go\n");
    int firsts = 0;
    for (auto &start : starts) {
        const QString line = start->Line();
        QVERIFY2(line == QLatin1String("first") || line == QLatin1String("second"),
                 qPrintable(line));
        firsts += line == QLatin1String("first");
    }
    QCOMPARE(firsts, 1);
    for (auto &start : starts)
        QVERIFY(start->Stop());
}

void TestMultInst::sessionsRunTheirOwn()
{
    // The same user logged in twice, a bus each, one runtime folder: each session runs its own
    // first instance, and a second start wakes its own session's alone.
    TPrivateBus other;
    QVERIFY2(other.Start(), qPrintable(other.Error));
    const QString theirs = other.Address;
    Instance first(SiteManagerInstanceName);
    QCOMPARE(first.Line(), QStringLiteral("first"));
    Instance otherFirst(SiteManagerInstanceName, false, theirs);
    QCOMPARE(otherFirst.Line(), QStringLiteral("first"));

    Instance second(SiteManagerInstanceName);
    QCOMPARE(second.Line(), QStringLiteral("second"));
    QCOMPARE(first.Line(), QStringLiteral("front"));
    otherFirst.process.write("state\n");
    QCOMPARE(otherFirst.Line(), QStringLiteral("minimised"));
    Instance otherSecond(SiteManagerInstanceName, false, theirs);
    QCOMPARE(otherSecond.Line(), QStringLiteral("second"));
    QCOMPARE(otherFirst.Line(), QStringLiteral("front"));
    QVERIFY(second.Finishes());
    QVERIFY(otherSecond.Finishes());
    QVERIFY(first.Stop());
    QVERIFY(otherFirst.Stop());
}

void TestMultInst::unsafeRuntimeFolderIsNotUsed()
{
    QTemporaryDir parent;
    const QString open = parent.filePath(QStringLiteral("open"));
    QVERIFY(QDir().mkpath(open));
    // Set explicitly, because the mode mkpath gives depends on the process's umask.
    QVERIFY(chmod(QFile::encodeName(open).constData(), 0777) == 0);
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(open));
    const QString folder = InstanceFolder();
    const QString missing = parent.filePath(QStringLiteral("made/run"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(missing));
    const QString made = InstanceFolder();
    // Put back before the checks, since a failing one returns at once and would leave the changed
    // variable to later code.
    qputenv("XDG_RUNTIME_DIR", saved);

    // A folder open to all users is passed over for one named after the user id, such as
    // /tmp/orvix-1000 for id 1000. A folder that doesn't exist yet is created along with its
    // parent, for its owner alone.
    QCOMPARE(folder, QStringLiteral("/tmp/orvix-%1").arg(getuid()));
    QCOMPARE(made, missing);
    struct stat st {};
    QCOMPARE(stat(QFile::encodeName(made).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
}

int main(int argc, char *argv[])
{
    // Decided before any test code sees the arguments. Requiring more than two arguments ensures
    // that a name follows the switch.
    if (argc > 2 && qstrcmp(argv[1], "--instance") == 0)
        return RunInstance(argc, argv);
    QApplication app(argc, argv);
    TestMultInst test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_multInst.moc"
