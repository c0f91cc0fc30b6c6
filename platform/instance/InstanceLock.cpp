#include "instance/InstanceLock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A folder another user could write into would let that user plant the socket or the lock
// file and so keep this user's program from starting, or listen in its place.
bool IsPrivateFolder(const QByteArray &path)
{
    struct stat st {};
    if (lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool MakePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return IsPrivateFolder(native);
}

bool IsUsableName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(u'/') && !name.contains(QChar(0));
}

QString InstancePath(const QString &name, const char *suffix)
{
    if (!IsUsableName(name))
        return QString();
    const QString folder = InstanceFolder();
    if (folder.isEmpty())
        return QString();
    return folder + u'/' + name + QLatin1String(suffix);
}

// The path of the socket must fit the kernel's address, terminator included.
bool FitsSocketAddress(const QByteArray &path)
{
    return !path.isEmpty() && size_t(path.size()) < sizeof(sockaddr_un::sun_path);
}

constexpr char SocketSuffix[] = ".socket";

QByteArray WakeMessage(const QString &name)
{
    return name.toUtf8() + '\n';
}

} // namespace

QString InstanceFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        const QString folder = QDir::cleanPath(runtime);
        QDir().mkpath(QFileInfo(folder).path());
        if (MakePrivateFolder(folder))
            return folder;
    }
    const QString folder = QStringLiteral("/tmp/orvix-%1").arg(getuid());
    return MakePrivateFolder(folder) ? folder : QString();
}

QString SessionBusId()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QString();
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("GetId")),
                 QDBus::Block, 25000);
    const QString id = reply.arguments().value(0).toString();
    // The id goes into file names: only what a bus gives, 32 hexadecimal digits.
    const bool hex = std::all_of(id.cbegin(), id.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
    return reply.type() == QDBusMessage::ReplyMessage && id.size() == 32 && hex ? id : QString();
}

QString SessionInstanceName(const QString &Name, const QString &BusId)
{
    if (BusId.isEmpty() || !IsUsableName(Name))
        return Name;
    // As much of the id as the socket's address still holds (the local-socket library keeps
    // a byte more free than the kernel), so that a deep runtime folder keeps its wake-up;
    // every start in one folder computes the same. Six digits at least: two sessions of one
    // user then meet once in 16 million.
    constexpr qsizetype MinDigits = 6;
    const QString prefix = Name + u'-';
    const qsizetype fixed = QFile::encodeName(InstanceFolder() + u'/' + prefix).size() +
                            qsizetype(sizeof SocketSuffix - 1);
    const qsizetype room = qsizetype(sizeof(sockaddr_un::sun_path)) - 2 - fixed;
    return prefix + BusId.left(std::max(room, MinDigits));
}

// ---------------------------------------------------------------------------------------------

TInstanceLockResult TInstanceLock::Acquire(const QString &Name)
{
    Release();
    const QString path = InstancePath(Name, ".lock");
    if (path.isEmpty())
        return ilFailed;
    // Close-on-exec: a program this one starts must not carry the lock on after it ends.
    const int fd =
        open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return ilFailed;
    // Creating the file and taking the lock are separate, but only the lock decides: of two
    // starts at the same moment exactly one gets it.
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? ilHeld : ilFailed;
    }
    m_fd = fd;
    return ilAcquired;
}

void TInstanceLock::Release()
{
    if (m_fd >= 0) {
        // The file stays: removing it would let a start that opened it a moment ago lock a
        // file nobody else can find any more.
        close(m_fd);
        m_fd = -1;
    }
}

// ---------------------------------------------------------------------------------------------

TInstanceWakeServer::TInstanceWakeServer(QObject *parent) : QObject(parent)
{}

TInstanceWakeServer::~TInstanceWakeServer() = default;

bool TInstanceWakeServer::Listen(const QString &Name)
{
    const QString path = InstancePath(Name, SocketSuffix);
    if (path.isEmpty() || !FitsSocketAddress(QFile::encodeName(path)))
        return false;
    delete m_server;
    m_server = new QLocalServer(this);
    // Bound where it stays: the library's own access option binds in a folder beside it
    // first, whose longer path a deep runtime folder cannot hold. Nobody else reaches into
    // the private folder, and the socket is closed to others as that option would make it.
    m_server->setSocketOptions(QLocalServer::NoOptions);
    m_expected = WakeMessage(Name);
    QLocalServer::removeServer(path);
    if (!m_server->listen(path) || ::chmod(QFile::encodeName(path).constData(), S_IRWXU) != 0) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &TInstanceWakeServer::Accept);
    return true;
}

void TInstanceWakeServer::Accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The message may have arrived with the connection.
        if (socket->bytesAvailable() > 0)
            Read(socket);
    }
}

void TInstanceWakeServer::Read(QLocalSocket *socket)
{
    // Only the exact message counts; a peer sending anything else, or more, is dropped
    // without reading further.
    QByteArray received = socket->property("received").toByteArray();
    received += socket->read(m_expected.size() - received.size());
    if (received != m_expected.left(received.size())) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (received.size() < m_expected.size()) {
        socket->setProperty("received", received);
        return;
    }
    socket->disconnectFromServer();
    socket->deleteLater();
    emit WakeRequested();
}

// ---------------------------------------------------------------------------------------------

bool PostInstanceWake(const QString &Name)
{
    const QByteArray path = QFile::encodeName(InstancePath(Name, SocketSuffix));
    if (!FitsSocketAddress(path))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Non-blocking throughout: a running instance that hangs must not hold up this start.
    bool sent = false;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        const QByteArray message = WakeMessage(Name);
        sent = send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL | MSG_DONTWAIT) ==
               message.size();
    }
    close(fd);
    return sent;
}
