/*
 * Builds a simulated remote machine out of local processes: a message bus with its own home and
 * runtime folders, and an sshd whose sessions are pointed at that bus. Start has to run before
 * StartSsh, because it empties the folder that the ssh files go into and because the sshd
 * configuration contains the bus address. StartSsh then makes keys, writes the server and client
 * files and waits until sshd listens. Each step that fails leaves its reason in Error and ends the
 * sequence with false.
 */
#include "OtherHost.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTcpServer>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

TOtherHost::TOtherHost(const QString &Folder, const QString &Portiva)
    : FFolder(QDir(Folder).absolutePath()), FPortiva(Portiva)
{}

TOtherHost::~TOtherHost()
{
    // This runs before the members are destroyed, so sshd is gone before Bus is. It gets ten
    // seconds to end by itself before it is killed.
    if (FSshd.state() != QProcess::NotRunning) {
        FSshd.terminate();
        if (!FSshd.waitForFinished(10000)) {
            FSshd.kill();
            FSshd.waitForFinished(10000);
        }
    }
}

bool TOtherHost::Start()
{
    if (!FRuntime.isValid()) {
        Error = QStringLiteral("no runtime folder");
        return false;
    }
    // Leftovers of an earlier run, such as a registry or old keys, must not influence this one.
    QDir(FFolder).removeRecursively();
    const QString home = FFolder + QStringLiteral("/home");
    for (const QString &folder : {home, home + QStringLiteral("/Documents")})
        if (!QDir().mkpath(folder)) {
            Error = QStringLiteral("cannot make ") + folder;
            return false;
        }
    // The caller's environment is the base, so that PATH and the like still work; only what leads
    // to per-user state is redirected below the new home.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("ORVIX_REGISTRY_DIR"), home + QStringLiteral("/registry"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), home + QStringLiteral("/Documents"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), FRuntime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // What the host's bus starts finds that bus, never the caller's.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    Bus.Environment = env;
    if (!Bus.Start()) {
        Error = Bus.Error;
        return false;
    }
    Bus.WriteService(QStringLiteral("pl.kolmar.Orvix.Portiva"),
                     {FPortiva, QStringLiteral("EMBEDDING")});
    return true;
}

void TOtherHost::AddAlias(const QString &Name, quint16 Port)
{
    // Only stored here; StartSsh turns the list into the client configuration, so a name added
    // later would not appear in it.
    FAliases.append({Name, Port});
}

// Blocks until the program has ended, for at most 60 seconds. Not starting, running too long,
// crashing and a non-zero exit code all count as failure, and the program's standard error is
// added to Error.
bool TOtherHost::Run(const QString &Program, const QStringList &Arguments)
{
    QProcess p;
    p.start(Program, Arguments);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        Error = Program + QStringLiteral(" failed: ") + p.errorString() + QLatin1Char(' ') +
                QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

// Replaces the file's content and then limits it to its owner for reading and writing, whatever
// the umask gave it. The reason for a failure goes to the Error argument, as this is no member
// function.
static bool WriteFile(const QString &Path, const QString &Text, QString &Error)
{
    QFile file(Path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(Text.toUtf8()) < 0 ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        Error = Path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

bool TOtherHost::StartSsh()
{
    const QString sshd = QStringLiteral("/usr/sbin/sshd");
    if (!QFile::exists(sshd)) {
        Error = QStringLiteral("no /usr/sbin/sshd: the package openssh-server is not installed");
        return false;
    }
    const QString dir = FFolder + QStringLiteral("/ssh");
    if (!QDir().mkpath(dir)) {
        Error = QStringLiteral("cannot make ") + dir;
        return false;
    }
    // sshd running as root changes into it for the unprivileged half of every session.
    if (::geteuid() == 0 && !QFile::exists(QStringLiteral("/run/sshd")) &&
        ::mkdir("/run/sshd", 0755) != 0) {
        Error = QStringLiteral("cannot make /run/sshd");
        return false;
    }
    const QString hostKey = dir + QStringLiteral("/host_key");
    const QString userKey = dir + QStringLiteral("/id_ed25519");
    for (const QString &key : {hostKey, userKey}) {
        // ssh-keygen asks before it overwrites an existing key, and nobody would answer here, so
        // both halves of the old pair go first.
        QFile::remove(key);
        QFile::remove(key + QStringLiteral(".pub"));
        if (!Run(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                  QStringLiteral("-N"), QString(), QStringLiteral("-C"),
                  QStringLiteral("orvix-test"), QStringLiteral("-f"), key}))
            return false;
    }
    // Gives an empty string when the file cannot be opened. Trimming drops the final newline, so
    // callers decide how the line ends.
    auto read = [](const QString &Path) {
        QFile f(Path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    };
    if (!WriteFile(dir + QStringLiteral("/authorized_keys"),
                   read(userKey + QStringLiteral(".pub")) + QLatin1Char('\n'), Error))
        return false;

    // A free port: taken, let go, given to sshd.
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost)) {
            Error = probe.errorString();
            return false;
        }
        // The probe closes at the end of this block, which releases the port before sshd binds it.
        SshPort = probe.serverPort();
    }
    const QString config = dir + QStringLiteral("/sshd_config");
    // The port fills %1 first; the call with three strings then fills %2 to %4 in one pass, so a
    // percent sign in a path is not taken for another placeholder. StrictModes is off because sshd
    // would otherwise refuse the authorized keys when a folder above them is writable by others,
    // which depends on where the build tree lies.
    if (!WriteFile(config,
                   QStringLiteral("ListenAddress 127.0.0.1\n"
                                  "Port %1\n"
                                  "HostKey %2\n"
                                  "PidFile %3/sshd.pid\n"
                                  "AuthorizedKeysFile %3/authorized_keys\n"
                                  "PasswordAuthentication no\n"
                                  "KbdInteractiveAuthentication no\n"
                                  "UsePAM no\n"
                                  "StrictModes no\n"
                                  "SetEnv DBUS_SESSION_BUS_ADDRESS=%4\n")
                       .arg(SshPort)
                       .arg(hostKey, dir, Bus.Address),
                   Error))
        return false;

    // An sshd that does not run as root can only open sessions for its own user, so the client has
    // to log in as the effective user.
    const passwd *user = ::getpwuid(::geteuid());
    if (!user) {
        Error = QStringLiteral("no user name");
        return false;
    }
    // ssh looks up a host on a port other than 22 as "[address]:port". The entry must be there
    // beforehand, as the client configuration checks host keys strictly and an unknown one would
    // end the connection.
    if (!WriteFile(dir + QStringLiteral("/known_hosts"),
                   QStringLiteral("[127.0.0.1]:%1 %2\n")
                       .arg(SshPort)
                       .arg(read(hostKey + QStringLiteral(".pub"))),
                   Error))
        return false;
    QString client;
    // The host's own alias comes first. ssh keeps the first value it finds for an option, so an
    // added alias of the same name would not replace it.
    QList<QPair<QString, quint16>> aliases{{Alias, SshPort}};
    aliases += FAliases;
    for (const auto &[name, port] : std::as_const(aliases))
        client += QStringLiteral("Host %1\n"
                                 "  HostName 127.0.0.1\n"
                                 "  Port %2\n"
                                 "  User %3\n"
                                 "  IdentityFile %4\n"
                                 "  IdentitiesOnly yes\n"
                                 "  UserKnownHostsFile %5/known_hosts\n"
                                 "  GlobalKnownHostsFile /dev/null\n"
                                 "  StrictHostKeyChecking yes\n"
                                 "  LogLevel ERROR\n")
                      .arg(name)
                      .arg(port)
                      .arg(QString::fromLocal8Bit(user->pw_name), userKey, dir);
    ClientConfig = dir + QStringLiteral("/ssh_config");
    if (!WriteFile(ClientConfig, client, Error))
        return false;

    // The log arrives on standard error; merging the channels lets the readAll calls below see it.
    FSshd.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before sshd is executed: the kernel then sends it SIGTERM when its parent
    // goes, so a crashed test leaves no sshd behind.
    FSshd.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // -D keeps sshd in the foreground; otherwise it would detach, and FSshd would neither know its
    // process id nor be able to end it.
    FSshd.start(sshd, {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config});
    if (!FSshd.waitForStarted(20000)) {
        Error = FSshd.errorString();
        return false;
    }
    // -e logs to standard error; it says when it listens.
    QByteArray log;
    // The output is collected because the message may arrive in pieces. The 30 seconds apply to
    // each wait, not to the whole loop; if sshd ends early, the wait fails and its output goes
    // into Error.
    while (!log.contains("Server listening on 127.0.0.1")) {
        if (!FSshd.waitForReadyRead(30000)) {
            Error = QStringLiteral("sshd did not start: ") + QString::fromLocal8Bit(log) +
                    QString::fromLocal8Bit(FSshd.readAll());
            return false;
        }
        log += FSshd.readAll();
    }
    return true;
}
