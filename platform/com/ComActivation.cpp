// How the bus finds and starts the program: its start modes, the activation file, the bus name
// it owns; and its end once the last object of a server that the bus started goes.

#include "ComServerPrivate.h"

#include <QCoreApplication>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

TStartMode StartModeOfSwitch(const QString &Argument)
{
    // The bus starts the program with the bare word, COM with a "/" or "-" in front.
    const QString name =
        Argument.startsWith(QLatin1Char('/')) || Argument.startsWith(QLatin1Char('-'))
            ? Argument.mid(1)
            : Argument;
    if (name.compare(QLatin1String("REGSERVER"), Qt::CaseInsensitive) == 0)
        return smRegServer;
    if (name.compare(QLatin1String("UNREGSERVER"), Qt::CaseInsensitive) == 0)
        return smUnregServer;
    if (name.compare(QLatin1String("AUTOMATION"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("EMBEDDING"), Qt::CaseInsensitive) == 0)
        return smAutomation;
    return smStandalone;
}

void TComServer::ProcessCommandLine(const QStringList &Arguments, const QString &ProgramPath)
{
    for (const QString &arg : Arguments) {
        switch (const TStartMode mode = StartModeOfSwitch(arg)) {
        case smRegServer:
            FStartMode = mode;
            RegisterServer(ProgramPath);
            break;
        case smUnregServer:
            FStartMode = mode;
            UnregisterServer();
            break;
        case smAutomation:
            FStartMode = mode;
            break;
        case smStandalone:
            break;
        }
    }
}

QString TComServer::ServiceFileName() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/dbus-1/services/") + TypeLibrary().Service + QStringLiteral(".service");
}

// The bus splits Exec like a shell: a path with anything but plain characters is quoted.
static QString ExecWord(const QString &Path)
{
    static const QString Plain =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+-,:=@");
    if (std::all_of(Path.begin(), Path.end(), [](QChar c) { return Plain.contains(c); }))
        return Path;
    QString quoted = Path;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""))
        .replace(QLatin1Char('$'), QStringLiteral("\\$"))
        .replace(QLatin1Char('`'), QStringLiteral("\\`"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void TComServer::RegisterServer(const QString &ProgramPath)
{
    const QString fileName = ServiceFileName();
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath()))
        throw EInOutError(QStringLiteral("Cannot create the folder of %1").arg(fileName));
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EInOutError(QStringLiteral("Cannot write %1: %2").arg(fileName, file.errorString()));
    const QString text =
        QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 EMBEDDING\n")
            .arg(TypeLibrary().Service, ExecWord(QFileInfo(ProgramPath).absoluteFilePath()));
    file.write(text.toUtf8());
    if (!file.commit())
        throw EInOutError(QStringLiteral("Cannot write %1: %2").arg(fileName, file.errorString()));
}

void TComServer::UnregisterServer()
{
    const QString fileName = ServiceFileName();
    if (QFile::exists(fileName) && !QFile::remove(fileName))
        throw EInOutError(QStringLiteral("Cannot remove %1").arg(fileName));
}

// Takes Service on Bus; the reason when it cannot. The bus hands the messages that waited for
// the service, the one that started the program among them, to the new owner before it
// answers: one that the bus has made longer than the bus library reads ends the connection
// there, and the answer never comes. The library's blocking call would wait for it for ever,
// the program's single-instance lock held, and every later start would find it taken: the
// request goes out on its own and the wait ends with the connection. The programs' own
// objects are reached in the process, never through the name, so the library need not know
// that the name is this connection's.
QString OwnService(QDBusConnection &Bus, const QString &Service)
{
    // A name that another connection owns is refused at once, never queued for.
    constexpr uint DoNotQueue = 4;
    constexpr uint PrimaryOwner = 1;
    constexpr uint AlreadyOwner = 4;
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    request << Service << DoNotQueue;
    const QDBusPendingCall pending = Bus.asyncCall(request);
    // The bus answers within a fraction of a millisecond, and every program's start waits
    // for it here: looked at often, the answer costs the start no more than it takes.
    while (!pending.isFinished()) {
        if (!Bus.isConnected())
            return QStringLiteral("Nie można przejąć nazwy %1: połączenie z magistralą sesji "
                                  "zostało zerwane")
                .arg(Service);
        QThread::usleep(200);
    }
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage)
        return QStringLiteral("Nie można przejąć nazwy %1: %2").arg(Service, reply.errorMessage());
    const uint result = reply.arguments().value(0).toUInt();
    if (result != PrimaryOwner && result != AlreadyOwner)
        return QStringLiteral("Nie można przejąć nazwy %1: ma ją inny program").arg(Service);
    return QString();
}

void TComServer::ObjectCreated()
{
    ++FObjectCount;
    FLastReleaseDue = false;
}

void TComServer::ObjectDestroyed()
{
    if (--FObjectCount == 0)
        LastReleaseDue();
}

void TComServer::LastReleaseDue()
{
    // One notice per fall to 0, however many checks are queued by then.
    FLastReleaseDue = true;
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this]() { CheckLastRelease(); }, Qt::QueuedConnection);
}

void TComServer::CheckLastRelease()
{
    if (!FLastReleaseDue.exchange(false))
        return;
    if (FStartMode != smAutomation || FShuttingDown || !Running() || FObjectCount != 0 ||
        FPendingCreations != 0)
        return;
    // Decided before the program hears of it, so that the program never ends for a server
    // that goes on: a creation that comes from here on is refused (its client asks the next
    // server), one that came first keeps this server running.
    FShuttingDown = true;
    if (FObjectCount != 0 || FPendingCreations != 0) {
        FShuttingDown = false;
        return;
    }
    bool shutdown = true;
    if (OnLastRelease)
        OnLastRelease(shutdown);
    if (!shutdown) {
        FShuttingDown = false;
        return;
    }
    // Without the name, the next client's request starts a new server instead of reaching
    // this one as it ends.
    D->Bus.unregisterService(D->Library->Service);
    QCoreApplication::processEvents();
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}
