#include "ComClient.h"
#include "ComBusRelay.h"

#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

static const QString ComErrorName = QStringLiteral("pl.kolmar.Orvix.Error");

void RaiseComError(const QDBusError &Error)
{
    const QString message = Error.message();
    if (Error.name() == ComErrorName) {
        // "0x8000FFFF: text"
        const int colon = message.indexOf(QLatin1Char(':'));
        bool ok = false;
        const HRESULT code = colon > 0 ? message.left(colon).toUInt(&ok, 16) : 0;
        if (ok)
            throw EOleException(message.mid(colon + 1).trimmed(), code);
        throw EOleException(message, E_UNEXPECTED);
    }
    switch (Error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
        throw EOleSysError(message, RPC_S_SERVER_UNAVAILABLE);
    case QDBusError::UnknownObject:
        throw EOleSysError(message, RPC_E_DISCONNECTED);
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        throw EOleSysError(message, RPC_S_CALL_FAILED);
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownProperty:
        throw EOleSysError(message, E_NOINTERFACE);
    case QDBusError::InvalidArgs:
        throw EOleSysError(message, E_INVALIDARG);
    default:
        throw EOleSysError(message.isEmpty() ? Error.name() : message, E_FAIL);
    }
}

const QDBusMessage &ComCheck(const QDBusMessage &Reply)
{
    if (Reply.type() == QDBusMessage::ErrorMessage)
        RaiseComError(QDBusError(Reply));
    if (Reply.type() != QDBusMessage::ReplyMessage)
        RaiseComError(QDBusError(QDBusError::NoReply, QStringLiteral("No reply")));
    return Reply;
}

QDBusMessage ComCallReply(const QDBusConnection &Connection, const QDBusMessage &Call, int Timeout)
{
    QDBusPendingCall pending = Connection.asyncCall(Call, Timeout);
    pending.waitForFinished();
    return pending.reply();
}

void ComStartService(const QDBusConnection &Connection, const QString &Service)
{
    QDBusMessage start = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("StartServiceByName"));
    start << Service << uint(0);
    Connection.send(start);
}

bool IsLocalMachine(const QString &MachineName)
{
    const QString name = MachineName.trimmed();
    return name.isEmpty() || name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           name.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) == 0;
}

bool IsHostName(const QString &MachineName)
{
    if (MachineName.isEmpty() || MachineName.size() > 253 ||
        MachineName.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : MachineName) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                             (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_' || u == ':';
        if (!allowed)
            return false;
    }
    return true;
}

static QString EscapeAddressValue(const QString &Value)
{
    static const char Hex[] = "0123456789abcdef";
    QString result;
    for (const char b : Value.toUtf8()) {
        const auto u = static_cast<unsigned char>(b);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            u == '-' || u == '_' || u == '/' || u == '.' || u == '\\' || u == '*') {
            result += QLatin1Char(b);
        } else {
            result += QLatin1Char('%');
            result += QLatin1Char(Hex[u >> 4]);
            result += QLatin1Char(Hex[u & 15]);
        }
    }
    return result;
}

QString ComExecAddress(const QStringList &Argv)
{
    QString address = QStringLiteral("unixexec:path=") + EscapeAddressValue(Argv.value(0));
    for (qsizetype i = 0; i < Argv.size(); ++i)
        address += QStringLiteral(",argv%1=").arg(i) + EscapeAddressValue(Argv[i]);
    return address;
}

QString ComSshAddress(const QString &MachineName)
{
    QStringList argv{QStringLiteral("ssh")};
    const QString config = qEnvironmentVariable("ORVIX_SSH_CONFIG");
    if (!config.isEmpty())
        argv << QStringLiteral("-F") << config;
    // Batch mode: a missing key or an unknown host key fails at once instead of prompting
    // on a terminal nobody watches. The last word is expanded by the remote login shell: the
    // bridge connects to the session bus of the login there.
    // A path that goes silent without closing ends the transport once two keep-alives, sent
    // after 5 s of silence each, have gone unanswered: its connection drops, and its calls
    // fail, within 15 s rather than at their own time-out.
    argv << QStringLiteral("-xT") << QStringLiteral("-oBatchMode=yes")
         << QStringLiteral("-oConnectTimeout=10") << QStringLiteral("-oServerAliveInterval=5")
         << QStringLiteral("-oServerAliveCountMax=2") << QStringLiteral("--") << MachineName
         << QStringLiteral("systemd-stdio-bridge")
         << QStringLiteral(
                "--bus-path=${DBUS_SESSION_BUS_ADDRESS:-unix:path=$XDG_RUNTIME_DIR/bus}");
    return ComExecAddress(argv);
}

namespace {

// Set once the program ends: no host is reached any more.
std::atomic<bool> ReachingStopped{false};
// How long a host's handshake may take (ssh's ConnectTimeout and its first answers, or the
// bus's answers through the transport), in ms.
constexpr int ReachTimeout = 25000;

// The program and arguments of an exec address (argv0 is not passed on: it is the program's
// name); empty for another kind of address.
QStringList ExecCommand(const QString &Address)
{
    if (!Address.startsWith(QLatin1String("unixexec:")))
        return {};
    QString path;
    std::map<int, QString> argv;
    for (const QString &pair : Address.mid(9).split(QLatin1Char(','))) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = pair.left(equals);
        const QString value =
            QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1).toUtf8()));
        bool number = false;
        const int index = key.startsWith(QLatin1String("argv")) ? key.mid(4).toInt(&number) : -1;
        if (key == QLatin1String("path"))
            path = value;
        else if (number && index > 0)
            argv[index] = value;
    }
    if (path.isEmpty())
        return {};
    QStringList command{path};
    for (const auto &[index, value] : argv)
        command.append(value);
    return command;
}

// A master connection of ssh to one host (-M): the host's handshake and authentication are
// done by it, off the one thread that carries every bus connection of the process, and the bus
// connection's own ssh is a client of it, which starts at once. Run, waited for and reaped by a
// thread of its own, which is its parent for its whole life: a program that ends however it
// ends takes it along (its parent's death signal). Its control socket and what it says live in
// a private folder that goes with it.
struct TMasterRun {
    std::mutex Lock;
    std::condition_variable Changed;
    // Under Lock.
    pid_t Pid = 0;
    // It has ended (and is no longer signalled: its id may be another's once it is reaped);
    // under Lock.
    bool Ended = false;
    // Its end was asked for, perhaps before it was started; under Lock.
    bool Ending = false;
    // Its last word once it has ended; under Lock.
    QString Said;
    QString Folder;

    QString Socket() const { return Folder + QStringLiteral("/s"); }
    void Signal(int Number)
    {
        const std::lock_guard<std::mutex> guard(Lock);
        if (Pid > 0 && !Ended)
            ::kill(Pid, Number);
    }
    // A stopped process takes a termination only once it goes on.
    void End()
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Ending = true;
        if (Pid > 0 && !Ended) {
            ::kill(Pid, SIGTERM);
            ::kill(Pid, SIGCONT);
        }
    }
};
// The masters that run; under ComForkLock.
std::set<std::shared_ptr<TMasterRun>> Masters;

// Holds a master, and ends it when it goes.
class TSshMaster {
public:
    explicit TSshMaster(std::shared_ptr<TMasterRun> Run) : Run(std::move(Run)) {}
    TSshMaster(const TSshMaster &) = delete;
    TSshMaster &operator=(const TSshMaster &) = delete;
    ~TSshMaster() { Run->End(); }

    const std::shared_ptr<TMasterRun> Run;
};

// Starts the master to Host of Options (ssh and its options), its socket in a private folder,
// without waiting for it; null with Reason when it cannot be started.
std::shared_ptr<TMasterRun> StartMaster(const QStringList &Options, const QString &Host,
                                        QString &Reason)
{
    const QString program = ComFindProgram(Options.value(0), Reason);
    if (program.isEmpty())
        return nullptr;
    auto run = std::make_shared<TMasterRun>();
    run->Folder = ComPrivateFolder("orvix-ssh-", Reason);
    if (run->Folder.isEmpty())
        return nullptr;
    // Ended only by its link: no lingering after its last client (ControlPersist), no remote
    // command, no terminal.
    QStringList argv = Options;
    argv << QStringLiteral("-N") << QStringLiteral("-oControlMaster=yes")
         << QStringLiteral("-oControlPath=") + run->Socket()
         << QStringLiteral("-oControlPersist=no") << QStringLiteral("--") << Host;
    // Everything the child needs is made before the fork: after it, in a process of many
    // threads, only calls that take no lock may be made.
    std::vector<QByteArray> words;
    for (const QString &word : argv)
        words.push_back(word.toLocal8Bit());
    const QByteArray path = program.toLocal8Bit();
    const QByteArray log = (run->Folder + QStringLiteral("/log")).toLocal8Bit();
    std::thread([run, words = std::move(words), path, log] {
        std::vector<char *> args;
        for (const QByteArray &word : words)
            args.push_back(const_cast<char *>(word.constData()));
        args.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_t pid = -1;
        {
            const std::lock_guard<std::mutex> fork(ComForkLock);
            if (!ReachingStopped)
                pid = ::fork();
            if (pid == 0)
                ComExecChild(parent, -1, log.constData(), path.constData(), args.data());
            // Known before the lock goes, so that the program's end finds it.
            if (pid > 0) {
                Masters.insert(run);
                const std::lock_guard<std::mutex> guard(run->Lock);
                run->Pid = pid;
                if (run->Ending)
                    ::kill(pid, SIGTERM);
            }
        }
        if (pid > 0) {
            // Waited for without reaping first: its id is not another's while it is
            // signalled.
            siginfo_t info{};
            while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
            }
        }
        QFile file(QString::fromLocal8Bit(log));
        const QStringList said = file.open(QIODevice::ReadOnly)
                                     ? QString::fromLocal8Bit(file.readAll())
                                           .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                     : QStringList();
        {
            const std::lock_guard<std::mutex> guard(run->Lock);
            run->Ended = true;
            run->Said = said.isEmpty() ? QString() : said.last().trimmed();
        }
        run->Changed.notify_all();
        if (pid > 0) {
            ::waitpid(pid, nullptr, 0);
            const std::lock_guard<std::mutex> fork(ComForkLock);
            Masters.erase(run);
        }
        QDir(run->Folder).removeRecursively();
    }).detach();
    return run;
}

// Until Run's master is ready (its socket is there: it has authenticated), ReachTimeout at
// most. False with Reason when it ended or did not get there in time.
bool AwaitMaster(TMasterRun &Run, QString &Reason)
{
    const QByteArray socket = Run.Socket().toLocal8Bit();
    const QDeadlineTimer deadline(ReachTimeout);
    for (std::chrono::milliseconds step{1};;
         step = std::min(2 * step, std::chrono::milliseconds(20))) {
        struct stat info {};
        if (::stat(socket.constData(), &info) == 0 && S_ISSOCK(info.st_mode))
            return true;
        std::unique_lock<std::mutex> guard(Run.Lock);
        if (Run.Ended) {
            Reason = Run.Said.isEmpty() ? QStringLiteral("no answer") : Run.Said;
            return false;
        }
        if (deadline.hasExpired()) {
            Reason = QStringLiteral("no answer");
            return false;
        }
        Run.Changed.wait_for(guard, std::min(step, std::chrono::milliseconds(std::max<qint64>(
                                                       deadline.remainingTime(), 1))));
    }
}

// An ssh road (ssh, its options, "--", the host, the remote command) split at "--"; false for
// any other.
bool SplitSshRoad(const QStringList &Command, QStringList &Options, QString &Host,
                  QStringList &Remote)
{
    if (Command.isEmpty() || QFileInfo(Command.first()).fileName() != QLatin1String("ssh"))
        return false;
    const qsizetype end = Command.indexOf(QStringLiteral("--"));
    if (end < 1 || end + 1 >= Command.size())
        return false;
    Options = Command.mid(0, end);
    Host = Command[end + 1];
    Remote = Command.mid(end + 2);
    return true;
}

// The command of a client of the master at Socket: it never connects on its own (no master:
// its proxy fails at once), so that it never makes a handshake of its own.
QStringList MuxCommand(const QStringList &Options, const QString &Host, const QStringList &Remote,
                       const QString &Socket)
{
    QStringList argv{Options.first(), QStringLiteral("-S"), Socket,
                     QStringLiteral("-oControlMaster=no"), QStringLiteral("-oProxyCommand=false")};
    argv << Options.mid(1) << QStringLiteral("--") << Host << Remote;
    return argv;
}

std::mutex RemoteLock;
TComRemoteAddress RemoteAddress = ComSshAddress;
// By host name in lower case.
std::map<QString, std::weak_ptr<const TComRemoteLink>> RemoteLinks;
// Held by the one caller that reaches a host, by host name in lower case; under RemoteLock.
// A host that did not answer fails at once the callers that waited for it meanwhile: a
// configuration's many channels on one host that does not answer cost one time-out, not one
// each.
struct TReaching {
    std::mutex Lock;
    // How many attempts have ended; written under Lock.
    std::atomic<unsigned> Attempts{0};
    // Why the last attempt failed, empty when it did not; under Lock.
    QString Failure;
};
std::map<QString, std::shared_ptr<TReaching>> Reaching;
// Under RemoteLock.
int RemoteCount = 0;
// The relays whose transports are being started and greeted; under ComForkLock.
std::set<TComBusRelay *> Opening;

} // namespace

class TComRemoteLink {
public:
    TComRemoteLink(const QString &Name, std::unique_ptr<const TComBusRelay> Relay = {},
                   std::unique_ptr<const TSshMaster> Master = {})
        : Name(Name), Pid(Relay ? Relay->Pid() : 0), Relay(std::move(Relay)),
          Master(std::move(Master))
    {}
    TComRemoteLink(const TComRemoteLink &) = delete;
    TComRemoteLink &operator=(const TComRemoteLink &) = delete;
    // The relay, and the transport with it, end once the bus library has let go.
    ~TComRemoteLink() { QDBusConnection::disconnectFromBus(Name); }

    // The transport ends, and its master, which reads and writes for it (the transport passed
    // it its ends): a stopped one takes no other signal.
    void Kill() const
    {
        if (Pid > 0)
            ::kill(Pid, SIGKILL);
        if (Master)
            Master->Run->Signal(SIGKILL);
    }
    void EndMaster() const
    {
        if (Master)
            Master->Run->End();
    }

    const QString Name;
    // The transport's process, 0 on a road without one; it is not reaped before the relay
    // ends.
    const pid_t Pid;
    // Null on a road without a transport.
    const std::unique_ptr<const TComBusRelay> Relay;
    // Null on a road without one.
    const std::unique_ptr<const TSshMaster> Master;
};

namespace {

thread_local QString CurrentAccount;
// By account.
std::map<QString, std::weak_ptr<const TComRemoteLink>> AccountLinks;
int AccountCount = 0;

// The connection of the current account to this machine's session bus; under RemoteLock.
TComConnectionShare AccountShare(const QString &Account)
{
    for (auto i = AccountLinks.begin(); i != AccountLinks.end();)
        i = i->second.expired() ? AccountLinks.erase(i) : std::next(i);
    if (const auto link = AccountLinks[Account].lock()) {
        const QDBusConnection connection(link->Name);
        if (connection.isConnected())
            return {connection, QString(), link};
    }
    if (AccountLinks.size() > std::size_t(TComAccountScope::MaxAccounts)) {
        AccountLinks.erase(Account);
        throw EOleSysError(QStringLiteral("Zbyt wiele połączeń klientów"),
                           TComAccountScope::Exhausted);
    }
    const QString name = QStringLiteral("orvix-account-%1").arg(++AccountCount);
    const QDBusConnection connection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    auto link = std::make_shared<const TComRemoteLink>(name);
    if (!connection.isConnected()) {
        const QString reason = connection.lastError().message();
        AccountLinks.erase(Account);
        link.reset();
        throw EOleSysError(QStringLiteral("Serwer RPC jest niedostępny: %1").arg(reason),
                           RPC_S_SERVER_UNAVAILABLE);
    }
    AccountLinks[Account] = link;
    return {connection, QString(), link};
}

} // namespace

TComAccountScope::TComAccountScope(const QString &Account) : FPrevious(CurrentAccount)
{
    CurrentAccount = Account;
}

TComAccountScope::~TComAccountScope()
{
    CurrentAccount = FPrevious;
}

TComRemoteAddress SetComRemoteAddress(TComRemoteAddress Address)
{
    std::lock_guard<std::mutex> guard(RemoteLock);
    std::swap(RemoteAddress, Address);
    return Address;
}

TComConnectionShare ComConnectionShare(const QString &MachineName)
{
    if (IsLocalMachine(MachineName)) {
        if (CurrentAccount.isEmpty())
            return {QDBusConnection::sessionBus(), QString(), nullptr};
        std::lock_guard<std::mutex> guard(RemoteLock);
        return AccountShare(CurrentAccount);
    }
    // The name goes into the transport's command line: nothing else may read as an option or
    // as a command.
    if (!IsHostName(MachineName))
        throw EOleSysError(QStringLiteral("Nieprawidłowa nazwa komputera."), E_INVALIDARG);
    const QString key = MachineName.toLower();
    // The link to the host when it is open; under RemoteLock.
    const auto open = [&]() -> std::shared_ptr<const TComRemoteLink> {
        for (auto i = RemoteLinks.begin(); i != RemoteLinks.end();)
            i = i->second.expired() ? RemoteLinks.erase(i) : std::next(i);
        if (auto link = RemoteLinks[key].lock()) {
            if (QDBusConnection(link->Name).isConnected())
                return link;
            // A connection that dropped is never used again: its master serves nothing, and
            // the next connection has one of its own.
            link->EndMaster();
        }
        return nullptr;
    };
    std::shared_ptr<TReaching> reaching;
    QString address;
    {
        const std::lock_guard<std::mutex> guard(RemoteLock);
        if (const auto link = open())
            return {QDBusConnection(link->Name), MachineName, link};
        for (auto i = Reaching.begin(); i != Reaching.end();)
            i = i->second.use_count() == 1 ? Reaching.erase(i) : std::next(i);
        std::shared_ptr<TReaching> &entry = Reaching[key];
        if (!entry)
            entry = std::make_shared<TReaching>();
        reaching = entry;
        address = RemoteAddress(MachineName);
    }
    // The attempts that had ended when this caller came: one that ends while it waits
    // answers for it too.
    const unsigned seen = reaching->Attempts;
    // One caller reaches a host at a time, and the others of that host then share its
    // connection, or its failure; callers of other hosts reach theirs meanwhile, so that hosts
    // that do not answer cost one time-out together, not one each.
    const std::lock_guard<std::mutex> host(reaching->Lock);
    {
        const std::lock_guard<std::mutex> guard(RemoteLock);
        if (const auto link = open())
            return {QDBusConnection(link->Name), MachineName, link};
    }
    if (reaching->Attempts != seen && !reaching->Failure.isEmpty())
        throw EOleSysError(reaching->Failure, RPC_S_SERVER_UNAVAILABLE);
    // Whatever way this attempt ends, it counts, with its failure or none.
    reaching->Failure.clear();
    const auto attempted = qScopeGuard([&] { ++reaching->Attempts; });
    // Reaching the host may take the transport's whole time-out. The bus library would wait for
    // it on the one thread that carries every bus connection of the process, and every other
    // call of the process would wait with it: the wait is the caller's, here (over ssh, that of
    // the master's handshake, then of the relay's start through it), and the bus library
    // connects to a relay that answers at once.
    const auto fail = [&](const QString &Reason) {
        reaching->Failure =
            ReachingStopped
                ? QStringLiteral(u"Serwer RPC jest niedostępny (%1): program kończy pracę")
                      .arg(MachineName)
                : QStringLiteral("Serwer RPC jest niedostępny (%1): %2").arg(MachineName, Reason);
        throw EOleSysError(reaching->Failure, RPC_S_SERVER_UNAVAILABLE);
    };
    if (ReachingStopped)
        fail(QString());
    // Over ssh, the host's handshake is the master's, here; the relay's ssh is a client of it,
    // and starts at once.
    std::unique_ptr<const TSshMaster> master;
    QStringList command = ExecCommand(address);
    QStringList options, remote;
    if (QString target; SplitSshRoad(command, options, target, remote)) {
        QString reason;
        const std::shared_ptr<TMasterRun> run = StartMaster(options, target, reason);
        if (!run)
            fail(reason);
        master = std::make_unique<const TSshMaster>(run);
        if (!AwaitMaster(*run, reason))
            fail(reason);
        command = MuxCommand(options, target, remote, run->Socket());
    }
    // The relay's authentication and Hello prove that the bridge and the bus at the other end
    // answer, on ssh through the master.
    std::unique_ptr<TComBusRelay> relay;
    if (!command.isEmpty()) {
        relay = std::make_unique<TComBusRelay>();
        TComBusRelay *const opening = relay.get();
        {
            const std::lock_guard<std::mutex> fork(ComForkLock);
            if (ReachingStopped)
                fail(QString());
            Opening.insert(opening);
        }
        const auto forget = qScopeGuard([opening] {
            const std::lock_guard<std::mutex> fork(ComForkLock);
            Opening.erase(opening);
        });
        if (QString reason; !relay->Open(command, ReachTimeout, reason))
            fail(reason);
        address = QStringLiteral("unix:path=") + EscapeAddressValue(relay->SocketPath());
    }
    QString name;
    {
        const std::lock_guard<std::mutex> guard(RemoteLock);
        name = QStringLiteral("orvix-host-%1").arg(++RemoteCount);
    }
    QDBusConnection connection = QDBusConnection::connectToBus(address, name);
    auto link = std::make_shared<const TComRemoteLink>(name, std::move(relay), std::move(master));
    if (!connection.isConnected()) {
        const QString reason = connection.lastError().message();
        link.reset();
        reaching->Failure =
            QStringLiteral("Serwer RPC jest niedostępny (%1): %2").arg(MachineName, reason);
        throw EOleSysError(reaching->Failure, RPC_S_SERVER_UNAVAILABLE);
    }
    const std::lock_guard<std::mutex> guard(RemoteLock);
    RemoteLinks[key] = link;
    return {connection, MachineName, link};
}

void ComStopReachingHosts()
{
    ReachingStopped = true;
    // The relays being opened, the masters being made and those of the connections, which end
    // theirs with them.
    {
        const std::lock_guard<std::mutex> fork(ComForkLock);
        for (TComBusRelay *const relay : Opening)
            relay->Stop();
        for (const auto &run : Masters)
            run->End();
    }
    // A call in flight on a host's connection would wait for the host's answer for its whole
    // time-out: with its transport gone, the connection drops and the call fails at once.
    const std::lock_guard<std::mutex> guard(RemoteLock);
    for (const auto &[key, held] : RemoteLinks)
        if (const auto link = held.lock(); link && link->Pid > 0)
            ::kill(link->Pid, SIGTERM);
}

bool ComHostConnected(const QString &MachineName)
{
    const std::lock_guard<std::mutex> guard(RemoteLock);
    const auto found = RemoteLinks.find(MachineName.toLower());
    if (found == RemoteLinks.end())
        return false;
    const auto link = found->second.lock();
    return link && QDBusConnection(link->Name).isConnected();
}

bool ComCheckHost(const QString &MachineName, const QString &Service, const QString &Path,
                  int Timeout)
{
    std::shared_ptr<const TComRemoteLink> link;
    {
        const std::lock_guard<std::mutex> guard(RemoteLock);
        const auto found = RemoteLinks.find(MachineName.toLower());
        if (found != RemoteLinks.end())
            link = found->second.lock();
    }
    if (!link)
        return true;
    const QDBusConnection connection(link->Name);
    if (!connection.isConnected())
        return true;
    // Not a Peer ping: the bridge at the host's end answers that one itself.
    QDBusMessage ping = QDBusMessage::createMethodCall(
        Service, Path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect"));
    // A server that has gone is not started again by a ping: its objects went with it.
    ping.setAutoStartService(false);
    const QDBusMessage reply = ComCallReply(connection, ping, Timeout);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    // Only silence, or a server gone with the objects made there, counts; a connection that
    // dropped meanwhile is noticed as such.
    switch (QDBusError(reply).type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::ServiceUnknown:
        break;
    default:
        return true;
    }
    // A stopped transport takes no other signal; its master goes with it, so that the next
    // attempt makes a connection of its own.
    link->Kill();
    QDBusConnection::disconnectFromBus(link->Name);
    return false;
}

QDBusConnection ComConnection(const QString &MachineName)
{
    return ComConnectionShare(MachineName).Connection;
}

TComObjectReference::TComObjectReference(const QDBusConnection &Connection, const QString &Service,
                                         const QString &Path)
    : Connection(Connection), Service(Service), Path(Path)
{}

TComObjectReference::TComObjectReference(const TComConnectionShare &Bus, const QString &Service,
                                         const QString &Path)
    : Connection(Bus.Connection), Service(Service), Path(Path), MachineName(Bus.MachineName),
      FLink(Bus.Link)
{}

TComObjectReference::~TComObjectReference()
{
    QDBusMessage release = QDBusMessage::createMethodCall(
        Service, Path, QStringLiteral("pl.kolmar.Orvix.IUnknown"), QStringLiteral("Release"));
    // A release must never start a server that has ended.
    release.setAutoStartService(false);
    Connection.send(release);
}

QDBusMessage TComObjectReference::Reply(const QString &Interface, const QString &Member,
                                        const QVariantList &Arguments, int Timeout) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, Member);
    call.setArguments(Arguments);
    const QDBusMessage reply = ComCallReply(Connection, call, Timeout);
    if (!MachineName.isEmpty())
        ComCheckHostReply(MachineName, reply);
    return reply;
}

void ComCheckHostReply(const QString &MachineName, const QDBusMessage &Reply)
{
    if (Reply.type() != QDBusMessage::ErrorMessage)
        return;
    switch (QDBusError(Reply).type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        throw EOleSysError(QStringLiteral(u"Komputer %1 nie odpowiada").arg(MachineName),
                           RPC_S_CALL_FAILED);
    case QDBusError::Disconnected:
        throw EOleSysError(
            QStringLiteral(u"Połączenie z komputerem %1 zostało zerwane").arg(MachineName),
            RPC_S_SERVER_UNAVAILABLE);
    default:
        break;
    }
}

QDBusMessage TComObjectReference::Call(const QString &Interface, const QString &Member,
                                       const QVariantList &Arguments, int Timeout) const
{
    return ComCheck(Reply(Interface, Member, Arguments, Timeout));
}

QVariant TComObjectReference::GetProperty(const QString &Interface, const QString &Name,
                                          int Timeout) const
{
    const QDBusMessage reply = Call(QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {Interface, Name}, Timeout);
    return qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant();
}

void TComObjectReference::SetProperty(const QString &Interface, const QString &Name,
                                      const QVariant &Value, int Timeout) const
{
    Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
         {Interface, Name, QVariant::fromValue(QDBusVariant(Value))}, Timeout);
}

namespace {

// Until the server Owner (its unique name) no longer holds Service, For at most: the bus starts
// the next server only for a name that nobody holds, and a request sent before finds the ending
// one again. Its name goes as soon as its last calls have ended, mostly long before For.
void AwaitNameLeft(const QDBusConnection &Connection, const QString &Service, const QString &Owner,
                   std::chrono::milliseconds For)
{
    // A reply of the bus itself (no reply: the server's connection dropped) holds no name.
    if (!Owner.startsWith(QLatin1Char(':')))
        return;
    const QDeadlineTimer deadline(For);
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    ask << Service;
    ask.setAutoStartService(false);
    for (std::chrono::milliseconds step{1};;
         step = std::min(2 * step, std::chrono::milliseconds(20))) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return;
        const QDBusMessage owner = ComCallReply(Connection, ask, int(std::max<qint64>(left, 1)));
        if (owner.type() != QDBusMessage::ReplyMessage ||
            owner.arguments().value(0).toString() != Owner)
            return;
        std::this_thread::sleep_for(
            std::min(step, std::chrono::milliseconds(deadline.remainingTime())));
    }
}

} // namespace

QString ComCreateInstance(const QDBusConnection &Connection, const QString &Service,
                          const QString &FactoryPath, const QString &CoClass, int Timeout)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        Service, FactoryPath, QStringLiteral("pl.kolmar.Orvix.ClassFactory"),
        QStringLiteral("CreateInstance"));
    call << CoClass;
    for (int attempt = 1;; ++attempt) {
        const QDBusMessage reply = ComCallReply(Connection, call, Timeout);
        // A server that ends as the request arrives refuses it, or leaves without a reply; the
        // bus starts the next one for the next request.
        const bool ending =
            reply.type() == QDBusMessage::ErrorMessage &&
            ((reply.errorName() == QLatin1String("pl.kolmar.Orvix.Error") &&
              reply.errorMessage().startsWith(HResultText(CO_E_SERVER_STOPPING))) ||
             reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
             (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") &&
              reply.errorMessage().contains(QLatin1String("disconnected"))));
        if (!ending || attempt == 5)
            return qvariant_cast<QDBusObjectPath>(ComCheck(reply).arguments().value(0)).path();
        AwaitNameLeft(Connection, Service, reply.service(),
                      std::chrono::milliseconds(100 * attempt));
    }
}
