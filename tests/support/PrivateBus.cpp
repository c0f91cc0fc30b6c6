/*
 * Runs a dbus-daemon from a configuration written into a temporary folder and makes its address
 * available to clients. Start comes first: it creates the service folder, launches the daemon and
 * reads Address from its output, and WriteService, UseAsSessionBus and Connect rely on these. The
 * destructor drops the named connections before it ends the daemon.
 */
#include "PrivateBus.h"
#include "OutsideTools.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/prctl.h>

TPrivateBus::TPrivateBus(const QString &ServiceDir) : ServiceDir(ServiceDir)
{
    // The parameter hides the member, hence this->. FDir is declared after ServiceDir, so its path
    // can be used here in the body but not in the initialiser list.
    if (this->ServiceDir.isEmpty())
        this->ServiceDir = FDir.path() + QStringLiteral("/services");
}

TPrivateBus::~TPrivateBus()
{
    for (const QString &name : std::as_const(FConnections))
        QDBusConnection::disconnectFromBus(name);
    if (FDaemon.state() != QProcess::NotRunning) {
        FDaemon.terminate();
        // A daemon that ignores SIGTERM for 10 seconds is killed.
        if (!FDaemon.waitForFinished(10000)) {
            FDaemon.kill();
            FDaemon.waitForFinished(10000);
        }
    }
}

bool TPrivateBus::Start()
{
    if (!FDir.isValid() || !QDir().mkpath(ServiceDir)) {
        Error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString config = FDir.path() + QStringLiteral("/bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        Error = file.errorString();
        return false;
    }
    // With unix:dir the daemon picks the socket's name itself, so the address is known only from
    // what it prints.
    file.write(
        QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <keep_umask/>\n"
            "  <listen>unix:dir=%1</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <servicedir>%2</servicedir>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "  <include>%3</include>\n"
            "</busconfig>\n")
            .arg(FDir.path(), ServiceDir,
                 QStringLiteral(ORVIX_SOURCE_DIR "/tests/dbus-limits.conf"))
            .toUtf8());
    // Closing flushes the text to disk before the daemon reads it.
    file.close();
    FDaemon.setProgram(QStringLiteral("dbus-daemon"));
    FDaemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")});
    // The address comes on standard output; standard error stays apart so that it can go into
    // Error.
    FDaemon.setProcessChannelMode(QProcess::SeparateChannels);
    if (!Environment.isEmpty())
        FDaemon.setProcessEnvironment(Environment);
    // A test that crashes takes its bus with it.
    FDaemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    FDaemon.start();
    if (!FDaemon.waitForStarted(20000)) {
        Error = MissingOutsideTools({QStringLiteral("dbus-daemon")});
        if (Error.isEmpty())
            Error = FDaemon.errorString();
        return false;
    }
    // Output may arrive in pieces, so this waits for a whole line; each wait has its own 30
    // seconds.
    while (!FDaemon.canReadLine()) {
        if (!FDaemon.waitForReadyRead(30000)) {
            Error = QStringLiteral("dbus-daemon gave no address: ") +
                    QString::fromLocal8Bit(FDaemon.readAllStandardError());
            return false;
        }
    }
    Address = QString::fromLocal8Bit(FDaemon.readLine()).trimmed();
    return !Address.isEmpty();
}

void TPrivateBus::UseAsSessionBus()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", Address.toLocal8Bit());
}

QDBusConnection TPrivateBus::Connect(const QString &Name)
{
    // The destructor disconnects by this name. Qt returns the existing connection for a name
    // already in use, so each further client needs a different one.
    FConnections.append(Name);
    return QDBusConnection::connectToBus(Address, Name);
}

void TPrivateBus::WriteService(const QString &Service, const QStringList &Exec)
{
    // {"/opt/p", "EMBEDDING"} gives the line Exec=/opt/p EMBEDDING; nothing is quoted here.
    QFile file(ServiceDir + QLatin1Char('/') + Service + QStringLiteral(".service"));
    if (file.open(QIODevice::WriteOnly))
        file.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n")
                       .arg(Service, Exec.join(QLatin1Char(' ')))
                       .toUtf8());
}

bool TPrivateBus::StartWithPortiva(const QString &Portiva)
{
    if (!Start())
        return false;
    // Comes after Start, which creates the folder for this file.
    WriteService(QStringLiteral("pl.kolmar.Orvix.Portiva"),
                 {Portiva.isEmpty() ? QStringLiteral(ORVIX_BINARY_DIR "/bin/portiva") : Portiva,
                  QStringLiteral("EMBEDDING")});
    UseAsSessionBus();
    return true;
}
