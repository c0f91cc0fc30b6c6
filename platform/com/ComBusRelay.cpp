#include "ComBusRelay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

std::mutex ComForkLock;

QString ComPrivateFolder(const QByteArray &Prefix, QString &Reason)
{
    QByteArray base = qgetenv("XDG_RUNTIME_DIR");
    if (!base.startsWith('/') || base.size() > 60 || base.contains('%') || base.contains(' '))
        base = "/tmp";
    for (const QByteArray &at : {base, QByteArray("/tmp")}) {
        QByteArray path = at + '/' + Prefix + "XXXXXX";
        if (::mkdtemp(path.data()))
            return QString::fromLocal8Bit(path);
        Reason = qt_error_string(errno);
    }
    return QString();
}

QString ComFindProgram(const QString &Name, QString &Reason)
{
    const QString program =
        Name.contains(QLatin1Char('/')) ? Name : QStandardPaths::findExecutable(Name);
    if (program.isEmpty())
        Reason = Name + QStringLiteral(": program not found");
    return program;
}

void ComExecChild(pid_t Parent, int Io, const char *Log, const char *Path, char *const *Args)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != Parent)
        ::_exit(127);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int io = Io >= 0 ? Io : ::open("/dev/null", O_RDWR);
    const int said = ::open(Log, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (io < 0 || said < 0 || ::dup2(io, 0) < 0 || ::dup2(io, 1) < 0 || ::dup2(said, 2) < 0)
        ::_exit(127);
    ::close_range(3, ~0u, 0);
    ::execv(Path, Args);
    ::_exit(127);
}

namespace {

// Both sides speak the authentication protocol in lines; one longer than this is no client's.
constexpr qsizetype MaxLine = 16384;
// Commands of a client before it begins: one that goes on without end is cut off.
constexpr int MaxCommands = 32;
// What the host's bus may send before its answer to the Hello: it has no reason to send
// anything but a signal or two.
constexpr qsizetype MaxBeforeHello = 1 << 20;
// The client's Hello has no body; its header holds four short fields.
constexpr qsizetype MaxHello = 1 << 16;
// Per direction: a side that cannot take more stops the reading of the other.
constexpr qsizetype SpliceBuffer = 1 << 18;
// The largest message the protocol allows.
constexpr qint64 MaxMessage = qint64(1) << 27;

enum TMessageType : quint8 { mtCall = 1, mtReturn = 2, mtError = 3, mtSignal = 4 };
enum TField : quint8 {
    hfPath = 1,
    hfInterface = 2,
    hfMember = 3,
    hfErrorName = 4,
    hfReplySerial = 5,
    hfDestination = 6,
    hfSender = 7,
    hfSignature = 8
};

const QByteArray BusName = QByteArrayLiteral("org.freedesktop.DBus");

qsizetype Aligned(qsizetype Offset, qsizetype To)
{
    return (Offset + To - 1) / To * To;
}

quint32 ReadU32(const char *At, char Order)
{
    return Order == 'l' ? qFromLittleEndian<quint32>(At) : qFromBigEndian<quint32>(At);
}

// A message as the wire has it, written in the byte order of Order ('l' or 'B').
class TMessageWriter {
public:
    TMessageWriter(char Order, TMessageType Type, quint32 Serial) : FOrder(Order)
    {
        FData.append(Order).append(char(Type)).append('\0').append('\1');
        U32(0); // the body's length, set by Done
        U32(Serial);
        U32(0); // the fields' length, set by Done
    }

    void Field(TField Code, char Type, const QByteArray &Value)
    {
        Align(8);
        FData.append(char(Code)).append('\1').append(Type).append('\0');
        if (Type == 'g')
            Signature(Value);
        else
            String(Value);
    }
    void Field(TField Code, quint32 Value)
    {
        Align(8);
        FData.append(char(Code)).append('\1').append('u').append('\0');
        U32(Value);
    }
    // The fields end, the body begins.
    void Body()
    {
        Put(12, quint32(FData.size() - 16));
        Align(8);
        FBodyStart = FData.size();
    }
    void String(const QByteArray &Value)
    {
        Align(4);
        U32(quint32(Value.size()));
        FData.append(Value).append('\0');
    }
    QByteArray Done()
    {
        if (FBodyStart < 0)
            Body();
        Put(4, quint32(FData.size() - FBodyStart));
        return FData;
    }

private:
    void Align(qsizetype To) { FData.append(Aligned(FData.size(), To) - FData.size(), '\0'); }
    void Signature(const QByteArray &Value)
    {
        FData.append(char(Value.size())).append(Value).append('\0');
    }
    void U32(quint32 Value)
    {
        Align(4);
        FData.append(4, '\0');
        Put(FData.size() - 4, Value);
    }
    void Put(qsizetype At, quint32 Value)
    {
        if (FOrder == 'l')
            qToLittleEndian(Value, FData.data() + At);
        else
            qToBigEndian(Value, FData.data() + At);
    }

    const char FOrder;
    QByteArray FData;
    qsizetype FBodyStart = -1;
};

// What the relay needs of a message's header.
struct THeader {
    char Order = 'l';
    quint8 Type = 0;
    quint32 Serial = 0;
    quint32 ReplySerial = 0;
    QByteArray Path, Interface, Member, ErrorName, Destination, Signature;
    qsizetype BodyStart = 0;
    qsizetype Size = 0;
};

// The size of the message at the start of Data (Size bytes so far): 0 while its fixed part is
// incomplete, -1 for one that is no message or longer than Max.
qint64 MessageSize(const char *Data, qsizetype Size, qint64 Max)
{
    if (Size < 16)
        return 0;
    const char order = Data[0];
    if ((order != 'l' && order != 'B') || Data[3] != 1)
        return -1;
    const qint64 body = ReadU32(Data + 4, order);
    const qint64 fields = ReadU32(Data + 12, order);
    if (body > MaxMessage || fields > MaxMessage)
        return -1;
    const qint64 size = Aligned(16 + fields, 8) + body;
    return size > std::min(Max, MaxMessage) ? -1 : size;
}

// Reads the header of the whole message Data; false for a header that breaks the protocol
// (every read is bounded by the fields' own length).
bool ParseHeader(const QByteArray &Data, THeader &Header)
{
    const qint64 size = MessageSize(Data.constData(), Data.size(), MaxMessage);
    if (size <= 0 || size != Data.size())
        return false;
    const char *d = Data.constData();
    Header.Order = d[0];
    Header.Type = quint8(d[1]);
    Header.Serial = ReadU32(d + 8, Header.Order);
    if (Header.Type < mtCall || Header.Type > mtSignal || Header.Serial == 0)
        return false;
    const qsizetype end = 16 + qsizetype(ReadU32(d + 12, Header.Order));
    Header.BodyStart = Aligned(end, 8);
    Header.Size = Data.size();
    qsizetype at = 16;
    while (at < end) {
        at = Aligned(at, 8);
        if (at + 4 > end)
            return false;
        const auto code = quint8(d[at]);
        const auto length = quint8(d[at + 1]);
        // A single basic type: every field the protocol defines is one.
        if (length != 1 || d[at + 3] != '\0')
            return false;
        const char type = d[at + 2];
        at += 4;
        QByteArray text;
        quint32 number = 0;
        switch (type) {
        case 's':
        case 'o': {
            at = Aligned(at, 4);
            if (at + 4 > end)
                return false;
            const qsizetype n = ReadU32(d + at, Header.Order);
            if (n > end - at - 5 || d[at + 4 + n] != '\0')
                return false;
            text = QByteArray(d + at + 4, n);
            at += 4 + n + 1;
            break;
        }
        case 'g': {
            if (at + 1 > end)
                return false;
            const qsizetype n = quint8(d[at]);
            if (n > end - at - 2 || d[at + 1 + n] != '\0')
                return false;
            text = QByteArray(d + at + 1, n);
            at += 1 + n + 1;
            break;
        }
        case 'y':
            at += 1;
            break;
        case 'n':
        case 'q':
            at = Aligned(at, 2) + 2;
            break;
        case 'b':
        case 'i':
        case 'u':
        case 'h':
            at = Aligned(at, 4);
            if (at + 4 <= end)
                number = ReadU32(d + at, Header.Order);
            at += 4;
            break;
        case 'x':
        case 't':
        case 'd':
            at = Aligned(at, 8) + 8;
            break;
        default:
            return false;
        }
        if (at > end)
            return false;
        switch (code) {
        case hfPath:
            Header.Path = text;
            break;
        case hfInterface:
            Header.Interface = text;
            break;
        case hfMember:
            Header.Member = text;
            break;
        case hfErrorName:
            Header.ErrorName = text;
            break;
        case hfReplySerial:
            Header.ReplySerial = number;
            break;
        case hfDestination:
            Header.Destination = text;
            break;
        case hfSignature:
            Header.Signature = text;
            break;
        default:
            break;
        }
    }
    return true;
}

// The first text of the body of the whole message Data, whose body begins with one; empty
// when it has none.
QByteArray BodyString(const QByteArray &Data, const THeader &Header)
{
    if (!Header.Signature.startsWith('s') || Header.BodyStart + 4 > Data.size())
        return {};
    const qsizetype n = ReadU32(Data.constData() + Header.BodyStart, Header.Order);
    if (n > Data.size() - Header.BodyStart - 5 || Data[Header.BodyStart + 4 + n] != '\0')
        return {};
    return Data.mid(Header.BodyStart + 4, n);
}

QByteArray HelloCall()
{
    TMessageWriter hello('l', mtCall, 1);
    hello.Field(hfPath, 'o', QByteArrayLiteral("/org/freedesktop/DBus"));
    hello.Field(hfDestination, 's', BusName);
    hello.Field(hfInterface, 's', BusName);
    hello.Field(hfMember, 's', QByteArrayLiteral("Hello"));
    return hello.Done();
}

QByteArray HelloReply(const THeader &Call, const QByteArray &Name)
{
    TMessageWriter reply(Call.Order, mtReturn, 1);
    reply.Field(hfReplySerial, Call.Serial);
    reply.Field(hfDestination, 's', Name);
    reply.Field(hfSender, 's', BusName);
    reply.Field(hfSignature, 'g', QByteArrayLiteral("s"));
    reply.Body();
    reply.String(Name);
    return reply.Done();
}

// Our uid as the authentication protocol gives it: its decimal digits, in hex.
QByteArray OwnIdentity()
{
    return QByteArray::number(qulonglong(::getuid())).toHex();
}

// The first line of Buffer, taken out of it, without its CR LF; false while it has none, and
// Bad for a line longer than any of the protocol.
bool TakeLine(QByteArray &Buffer, QByteArray &Line, bool &Bad)
{
    const qsizetype end = Buffer.indexOf("\r\n");
    if (end < 0) {
        Bad = Buffer.size() > MaxLine;
        return false;
    }
    Bad = end > MaxLine;
    Line = Buffer.left(end);
    Buffer.remove(0, end + 2);
    return !Bad;
}

// Until Fd is ready for Events, the relay is stopped (Wake) or Deadline passes: 1, -1 (stopped
// or the deadline) or 0 when Fd has ended.
int Await(int Fd, short Events, int Wake, const QDeadlineTimer &Deadline)
{
    for (;;) {
        pollfd fds[2] = {{Fd, Events, 0}, {Wake, POLLIN, 0}};
        const qint64 left = Deadline.remainingTime();
        const int n = ::poll(fds, 2, left < 0 ? -1 : int(std::min<qint64>(left, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || fds[1].revents)
            return -1;
        if (n == 0)
            return -1;
        if (fds[0].revents & Events)
            return 1;
        return 0;
    }
}

// Reads what Fd has into Buffer; false at its end or on an error.
bool ReadInto(int Fd, QByteArray &Buffer)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(Fd, chunk, sizeof chunk);
        if (n > 0) {
            Buffer.append(chunk, n);
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

bool WriteAll(int Fd, const QByteArray &Data, int Wake, const QDeadlineTimer &Deadline)
{
    qsizetype done = 0;
    while (done < Data.size()) {
        const ssize_t n =
            ::send(Fd, Data.constData() + done, size_t(Data.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (Await(Fd, POLLOUT, Wake, Deadline) == 1)
                continue;
        }
        return false;
    }
    return true;
}

void SetNonBlocking(int Fd)
{
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
}

void CloseFd(int &Fd)
{
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
}

// Its end of the connection closed, the transport ends by itself (ssh, and the bridge on the
// other host with it); one that does not is ended, a stopped one too. Waited for, so that no
// process is left behind for the program's lifetime.
void EndTransport(pid_t Pid)
{
    if (Pid <= 0)
        return;
    std::thread([Pid] {
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(Pid, nullptr, WNOHANG) != 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(Pid, SIGTERM);
        ::kill(Pid, SIGCONT);
        ::waitpid(Pid, nullptr, 0);
    }).detach();
}

// Bytes of one direction on their way, at most SpliceBuffer of them.
struct TFlow {
    std::vector<char> Data = std::vector<char>(SpliceBuffer);
    qsizetype Begin = 0;
    qsizetype End = 0;

    bool Empty() const { return Begin == End; }
    bool Room() const { return End < qsizetype(Data.size()) || Begin > 0; }
    void Put(const QByteArray &Bytes)
    {
        if (Data.size() < std::size_t(End + Bytes.size()))
            Data.resize(std::size_t(End + Bytes.size()));
        std::memcpy(Data.data() + End, Bytes.constData(), std::size_t(Bytes.size()));
        End += Bytes.size();
    }
    // False at From's end or on an error.
    bool ReadFrom(int From)
    {
        if (End == qsizetype(Data.size())) {
            std::memmove(Data.data(), Data.data() + Begin, std::size_t(End - Begin));
            End -= Begin;
            Begin = 0;
        }
        const ssize_t n = ::read(From, Data.data() + End, Data.size() - std::size_t(End));
        if (n > 0)
            End += n;
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    }
    // False when To has gone.
    bool WriteTo(int To)
    {
        const ssize_t n = ::send(To, Data.data() + Begin, std::size_t(End - Begin), MSG_NOSIGNAL);
        if (n > 0)
            Begin += n;
        if (Begin == End)
            Begin = End = 0;
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
    }
};

} // namespace

struct TComBusRelay::TState {
    std::mutex Lock;
    std::condition_variable Changed;
    // Under Lock: the transport's id once forked, whether the fork was tried, and whether the
    // relay is told to stop or to serve.
    pid_t Pid = 0;
    bool Forked = false;
    bool Stopping = false;
    bool Serving = false;
    // Why the transport could not be started.
    int Error = 0;
    // Written once by the relay's thread before Forked, then the caller's until Serving, then
    // the thread's.
    int Transport = -1;
    int Listen = -1;
    // Readable once the relay is to end: every wait of it watches this.
    int Wake[2] = {-1, -1};
    QString Folder;
    QByteArray Guid;
    QByteArray UniqueName;
    // What the host's bus sent past its answer to the Hello, for the client.
    QByteArray Kept;
    std::thread Thread;

    QString Socket() const { return Folder + QStringLiteral("/s"); }
    QString Log() const { return Folder + QStringLiteral("/log"); }
    void Wakeup() const
    {
        if (Wake[1] >= 0) {
            const char b = 0;
            [[maybe_unused]] const ssize_t n = ::write(Wake[1], &b, 1);
        }
    }
    // The transport's last word.
    QString Said() const
    {
        QFile file(Log());
        const QStringList said = file.open(QIODevice::ReadOnly)
                                     ? QString::fromLocal8Bit(file.readAll())
                                           .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                     : QStringList();
        return said.isEmpty() ? QString() : said.last().trimmed();
    }

    void Run(QByteArray Path, std::vector<QByteArray> Words);
    bool Authenticate(const QDeadlineTimer &Deadline, QString &Reason);
    void Serve();
    bool Greet(int Client, TFlow &ToClient, TFlow &ToTransport);
    void Splice(int Client, TFlow &ToClient, TFlow &ToTransport);
};

// The transport's parent for its whole life, so that it goes with the relay, and with the
// program however that ends (its parent's death signal).
void TComBusRelay::TState::Run(QByteArray Path, std::vector<QByteArray> Words)
{
    std::vector<char *> args;
    for (QByteArray &word : Words)
        args.push_back(word.data());
    args.push_back(nullptr);
    const QByteArray log = Log().toLocal8Bit();
    int pair[2] = {-1, -1};
    const bool paired = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0;
    const pid_t parent = ::getpid();
    {
        const std::lock_guard<std::mutex> fork(ComForkLock);
        const std::lock_guard<std::mutex> guard(Lock);
        pid_t pid = -1;
        if (paired && !Stopping)
            pid = ::fork();
        if (pid == 0)
            ComExecChild(parent, pair[1], log.constData(), Path.constData(), args.data());
        Forked = true;
        Error = pid >= 0 ? 0 : !paired || !Stopping ? errno : ECANCELED;
        if (pid > 0) {
            Pid = pid;
            Transport = pair[0];
            pair[0] = -1;
            SetNonBlocking(Transport);
        }
    }
    CloseFd(pair[0]);
    CloseFd(pair[1]);
    Changed.notify_all();
    {
        std::unique_lock<std::mutex> guard(Lock);
        Changed.wait(guard, [this] { return Serving || Stopping; });
        if (!Serving)
            return;
    }
    Serve();
}

bool TComBusRelay::TState::Authenticate(const QDeadlineTimer &Deadline, QString &Reason)
{
    const auto ended = [&](int Waited) {
        Reason = Waited == 0 ? QString() : QStringLiteral("no answer");
        return false;
    };
    QByteArray in;
    QByteArray line;
    bool bad = false;
    // The answer to the last command, read whole.
    const auto answer = [&]() -> int {
        while (!TakeLine(in, line, bad)) {
            if (bad)
                return -2;
            const int waited = Await(Transport, POLLIN, Wake[0], Deadline);
            if (waited != 1)
                return waited;
            if (!ReadInto(Transport, in))
                return 0;
        }
        return 1;
    };
    if (!WriteAll(Transport, QByteArray("\0AUTH EXTERNAL ", 15) + OwnIdentity() + "\r\n", Wake[0],
                  Deadline))
        return ended(0);
    bool anonymous = false;
    for (;;) {
        const int got = answer();
        if (got == -2)
            break;
        if (got != 1)
            return ended(got);
        if (line.startsWith("OK ")) {
            Guid = line.mid(3).trimmed();
            break;
        }
        // A bridge that cannot tell who its peer is (its ends are pipes) may take only that.
        if (line.startsWith("REJECTED") && !anonymous &&
            line.split(' ').contains(QByteArrayLiteral("ANONYMOUS"))) {
            anonymous = true;
            if (!WriteAll(Transport,
                          QByteArrayLiteral("AUTH ANONYMOUS ") + QByteArray("orvix").toHex() +
                              "\r\n",
                          Wake[0], Deadline))
                return ended(0);
            continue;
        }
        Reason = QStringLiteral("authentication refused: %1")
                     .arg(QString::fromLatin1(line.left(200)).trimmed());
        return false;
    }
    // The client is given the same: its library takes nothing else.
    bool hex = Guid.size() == 32;
    for (const char c : Guid)
        hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (bad || !hex || !in.isEmpty()) {
        Reason = QStringLiteral("not a bus");
        return false;
    }
    if (!WriteAll(Transport, QByteArrayLiteral("BEGIN\r\n") + HelloCall(), Wake[0], Deadline))
        return ended(0);
    for (;;) {
        const qint64 size = MessageSize(in.constData(), in.size(), MaxBeforeHello);
        if (size < 0) {
            Reason = QStringLiteral("not a bus");
            return false;
        }
        if (size == 0 || in.size() < size) {
            const int waited = Await(Transport, POLLIN, Wake[0], Deadline);
            if (waited != 1)
                return ended(waited);
            if (!ReadInto(Transport, in))
                return ended(0);
            continue;
        }
        const QByteArray message = in.left(size);
        THeader header;
        if (!ParseHeader(message, header)) {
            Reason = QStringLiteral("not a bus");
            return false;
        }
        if ((header.Type != mtReturn && header.Type != mtError) || header.ReplySerial != 1) {
            Kept.append(message);
            in.remove(0, size);
            if (Kept.size() > MaxBeforeHello) {
                Reason = QStringLiteral("not a bus");
                return false;
            }
            continue;
        }
        in.remove(0, size);
        const QByteArray name = BodyString(message, header);
        if (header.Type == mtError) {
            Reason = QString::fromUtf8(header.ErrorName + ": " + name);
            return false;
        }
        if (!name.startsWith(':') || name.size() > 255) {
            Reason = QStringLiteral("not a bus");
            return false;
        }
        UniqueName = name;
        Kept.append(in);
        return true;
    }
}

// The one client, greeted here, then joined to the transport.
void TComBusRelay::TState::Serve()
{
    int client = -1;
    for (;;) {
        pollfd fds[3] = {{Listen, POLLIN, 0}, {Transport, 0, 0}, {Wake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The transport ended before a client came: the client finds no relay.
        if (fds[1].revents || fds[2].revents)
            break;
        if (!fds[0].revents)
            continue;
        client = ::accept4(Listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                continue;
            break;
        }
        // The folder lets in no one else; a peer of another user is never served all the same.
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
            peer.uid == ::getuid())
            break;
        CloseFd(client);
    }
    CloseFd(Listen);
    ::unlink(Socket().toLocal8Bit().constData());
    if (client >= 0) {
        TFlow toClient, toTransport;
        if (Greet(client, toClient, toTransport))
            Splice(client, toClient, toTransport);
    }
    CloseFd(client);
    CloseFd(Transport);
}

// The client's authentication and its Hello, answered with what the host's bus said; false
// for a client that breaks the protocol or goes.
bool TComBusRelay::TState::Greet(int Client, TFlow &ToClient, TFlow &ToTransport)
{
    const QDeadlineTimer never(QDeadlineTimer::Forever);
    const auto send = [&](const QByteArray &Line) {
        return WriteAll(Client, Line + "\r\n", Wake[0], never);
    };
    QByteArray in;
    const auto more = [&] {
        return Await(Client, POLLIN, Wake[0], never) == 1 && ReadInto(Client, in) &&
               in.size() <= MaxLine + MaxHello;
    };
    // The byte that carries the client's credentials on sockets that pass them.
    while (in.isEmpty())
        if (!more())
            return false;
    if (in[0] != '\0')
        return false;
    in.remove(0, 1);
    bool authenticated = false;
    bool awaitingData = false;
    for (int commands = 0;; ++commands) {
        QByteArray line;
        bool bad = false;
        while (!TakeLine(in, line, bad))
            if (bad || !more())
                return false;
        if (commands == MaxCommands)
            return false;
        const QList<QByteArray> words = line.split(' ');
        const QByteArray &command = words.first();
        // The identity it claims, when it claims one: ours, as the socket's peer is.
        const auto identified = [&](const QByteArray &Claim) {
            return Claim.isEmpty() || Claim == OwnIdentity();
        };
        bool ok = true;
        if (command == "AUTH" && words.value(1) == "EXTERNAL" && !authenticated) {
            awaitingData = words.size() == 2;
            authenticated = !awaitingData && identified(words.value(2));
            ok = send(awaitingData    ? QByteArrayLiteral("DATA")
                      : authenticated ? "OK " + Guid
                                      : QByteArrayLiteral("REJECTED EXTERNAL"));
        } else if (command == "DATA" && awaitingData) {
            awaitingData = false;
            authenticated = identified(words.value(1));
            ok = send(authenticated ? "OK " + Guid : QByteArrayLiteral("REJECTED EXTERNAL"));
        } else if ((command == "AUTH" || command == "CANCEL" || command == "ERROR") &&
                   !authenticated) {
            awaitingData = false;
            ok = send("REJECTED EXTERNAL");
        } else if (command == "NEGOTIATE_UNIX_FD" && authenticated) {
            // No descriptor travels over the transport.
            ok = send("ERROR");
        } else if (command == "BEGIN") {
            if (!authenticated)
                return false;
            break;
        } else {
            ok = send("ERROR");
        }
        if (!ok)
            return false;
    }
    qint64 size = 0;
    while ((size = MessageSize(in.constData(), in.size(), MaxHello)) == 0 || in.size() < size)
        if (size < 0 || !more())
            return false;
    if (size < 0)
        return false;
    THeader hello;
    if (!ParseHeader(in.left(size), hello) || hello.Type != mtCall || hello.Member != "Hello" ||
        hello.Destination != BusName || (!hello.Interface.isEmpty() && hello.Interface != BusName))
        return false;
    ToClient.Put(HelloReply(hello, UniqueName) + Kept);
    Kept.clear();
    ToTransport.Put(in.mid(size));
    return true;
}

// Bytes both ways until either side ends, then both are closed: a transport that ended
// drops the client's connection at once.
void TComBusRelay::TState::Splice(int Client, TFlow &ToClient, TFlow &ToTransport)
{
    for (;;) {
        const short clientEvents =
            short((ToTransport.Room() ? POLLIN : 0) | (ToClient.Empty() ? 0 : POLLOUT));
        const short transportEvents =
            short((ToClient.Room() ? POLLIN : 0) | (ToTransport.Empty() ? 0 : POLLOUT));
        pollfd fds[3] = {
            {Client, clientEvents, 0}, {Transport, transportEvents, 0}, {Wake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[2].revents)
            return;
        // What came before a side's end is still read, and passed on as far as the other takes
        // it at once.
        // A side that ended while the other holds up what it sent is not waited for.
        const auto read = [](short Events, TFlow &Flow, int From) {
            if (!(Events & (POLLIN | POLLHUP | POLLERR)))
                return true;
            return Flow.Room() && Flow.ReadFrom(From);
        };
        const bool ended = !read(fds[1].revents, ToClient, Transport) ||
                           !read(fds[0].revents, ToTransport, Client);
        if (!ToClient.Empty() && !ToClient.WriteTo(Client))
            return;
        if (!ToTransport.Empty() && !ToTransport.WriteTo(Transport))
            return;
        if (ended)
            return;
    }
}

TComBusRelay::TComBusRelay() : F(std::make_shared<TState>())
{
    if (::pipe2(F->Wake, O_CLOEXEC | O_NONBLOCK) < 0)
        F->Wake[0] = F->Wake[1] = -1;
}

TComBusRelay::~TComBusRelay()
{
    Stop();
    if (F->Thread.joinable())
        F->Thread.join();
    CloseFd(F->Listen);
    CloseFd(F->Transport);
    CloseFd(F->Wake[0]);
    CloseFd(F->Wake[1]);
    EndTransport(F->Pid);
    if (!F->Folder.isEmpty())
        QDir(F->Folder).removeRecursively();
}

bool TComBusRelay::Open(const QStringList &Command, int Timeout, QString &Reason)
{
    const QDeadlineTimer deadline(Timeout);
    const QString program = ComFindProgram(Command.value(0), Reason);
    if (program.isEmpty())
        return false;
    if (F->Wake[0] < 0 || F->Thread.joinable()) {
        Reason = qt_error_string(EMFILE);
        return false;
    }
    F->Folder = ComPrivateFolder("orvix-bus-", Reason);
    if (F->Folder.isEmpty())
        return false;
    const QByteArray socket = F->Socket().toLocal8Bit();
    if (socket.size() >= qsizetype(sizeof(sockaddr_un::sun_path))) {
        Reason = qt_error_string(ENAMETOOLONG);
        return false;
    }
    // Made before the fork: after it, in a process of many threads, only calls that take no
    // lock may be made.
    std::vector<QByteArray> words;
    for (const QString &word : Command)
        words.push_back(word.toLocal8Bit());
    F->Thread = std::thread(&TState::Run, F.get(), program.toLocal8Bit(), std::move(words));
    const auto fail = [&](const QString &Why) {
        {
            const std::lock_guard<std::mutex> guard(F->Lock);
            F->Stopping = true;
        }
        F->Changed.notify_all();
        F->Thread.join();
        CloseFd(F->Transport);
        pid_t pid = 0;
        {
            const std::lock_guard<std::mutex> guard(F->Lock);
            std::swap(pid, F->Pid);
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        const QString said = F->Said();
        Reason = !said.isEmpty() ? said : Why.isEmpty() ? QStringLiteral("no answer") : Why;
        return false;
    };
    {
        std::unique_lock<std::mutex> guard(F->Lock);
        F->Changed.wait(guard, [this] { return F->Forked; });
        if (F->Pid <= 0)
            return fail(qt_error_string(F->Error ? F->Error : EAGAIN));
    }
    if (QString why; !F->Authenticate(deadline, why))
        return fail(why);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.constData(), std::size_t(socket.size()));
    F->Listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (F->Listen < 0 ||
        ::bind(F->Listen, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0 ||
        ::listen(F->Listen, 1) < 0) {
        const QString why = qt_error_string(errno);
        CloseFd(F->Listen);
        return fail(why);
    }
    {
        const std::lock_guard<std::mutex> guard(F->Lock);
        if (F->Stopping) {
            CloseFd(F->Listen);
            return fail(QString());
        }
        F->Serving = true;
    }
    F->Changed.notify_all();
    return true;
}

void TComBusRelay::Stop()
{
    {
        const std::lock_guard<std::mutex> guard(F->Lock);
        F->Stopping = true;
        if (F->Pid > 0 && !F->Serving) {
            ::kill(F->Pid, SIGTERM);
            ::kill(F->Pid, SIGCONT);
        }
    }
    F->Changed.notify_all();
    F->Wakeup();
}

QString TComBusRelay::SocketPath() const
{
    return F->Socket();
}

pid_t TComBusRelay::Pid() const
{
    return F->Pid;
}

QString TComBusRelay::UniqueName() const
{
    return QString::fromLatin1(F->UniqueName);
}
