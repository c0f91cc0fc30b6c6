/*
 * Runs one outgoing TCP connection on non-blocking POSIX sockets and reports failures as
 * ESocketError with Winsock-style codes translated from errno or resolver results. SetHost or
 * SetAddress names the peer, Lookup turns that into a list of addresses, and Open tries them in
 * order until one connects; Open calls Lookup itself when the list is stale. Write, WaitForData,
 * Read and Discard need an open connection and hold its descriptor through a TSocketUse while they
 * run. FLock guards the shared state but is not held during slow system calls, so another thread
 * can call Close to wake a waiting call. A descriptor closed while in use is parked in FRetired
 * until the last user leaves.
 */
#include "ClientSocket.h"

#include <QCoreApplication>
#include <QStringList>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace {

struct TErrnoMap {
    int Errno;
    int Code;
};

// Several errno values may share one code (EACCES and EPERM, EPIPE and ECONNRESET), so the mapping
// cannot be turned round. EWOULDBLOCK has no row because it equals EAGAIN on Linux.
const TErrnoMap ErrnoMap[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    // A write into a connection the peer has already reset.
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, WSAENOTEMPTY},
    {EUSERS, WSAEUSERS},
    {EDQUOT, WSAEDQUOT},
    {ESTALE, WSAESTALE},
    {EREMOTE, WSAEREMOTE},
};

using TClock = std::chrono::steady_clock;

// Callers take the deadline once, before their first wait, so that repeated waits share one time
// budget. The steady clock keeps it unaffected by changes to the system time; a negative timeout
// counts as 0.
TClock::time_point DeadlineAfter(int TimeoutMs)
{
    return TClock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
}

// The cast drops the fraction, so 2.4 ms left gives 2 and is returned as 3. A passed deadline
// gives 0, never a negative number, which poll would take as waiting without limit.
int RemainingMs(TClock::time_point Deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    // Round a fraction of a millisecond up, so the last wait does not end early.
    return left <= 0 ? 0 : static_cast<int>(left) + 1;
}

// Waits until Fd is ready for Events or Deadline passes; the poll result (0 on timeout).
// Interrupted waits are resumed with the time that is left, so a signal never ends one early.
int PollUntil(int Fd, short Events, TClock::time_point Deadline, short &Revents)
{
    pollfd p{Fd, Events, 0};
    for (;;) {
        const int left = RemainingMs(Deadline);
        const int rc = ::poll(&p, 1, left);
        if (rc >= 0) {
            Revents = p.revents;
            return rc;
        }
        if (errno != EINTR)
            return -1;
        // A signal during the last, zero-length look counts as a timeout instead of starting
        // another round.
        if (left == 0)
            return 0;
    }
}

QString SystemErrorText(int Errno)
{
    char buffer[256];
    // The GNU form: the text may live in a static table instead of buffer.
    const char *text = ::strerror_r(Errno, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

// Errno comes in by value, so it stays the same for the code and the text even if building the
// strings changes the global errno.
[[noreturn]] void RaiseErrno(int Errno, const char *Api)
{
    throw ESocketError(SocketErrorFromErrno(Errno), SystemErrorText(Errno),
                       QString::fromLatin1(Api));
}

// RFC 6761 reserves the top-level name "invalid": such a name never exists, so it is
// refused without a query to the name service.
bool IsReservedInvalidName(const QString &Name)
{
    QString n = Name;
    // A trailing dot only marks the name as complete, so "host.invalid." is treated like
    // "host.invalid". The suffix test includes the dot, which lets "notinvalid" through.
    if (n.endsWith(QLatin1Char('.')))
        n.chop(1);
    return n.compare(QLatin1String("invalid"), Qt::CaseInsensitive) == 0 ||
           n.endsWith(QLatin1String(".invalid"), Qt::CaseInsensitive);
}

// A dotted address of four decimal parts (leading zeros read as decimal, never as octal the
// way inet_aton reads them), or an IPv6 address.
bool ParseNumericAddress(const QString &Text, TClientSocket::TResolved &Out)
{
    const QStringList parts = Text.split(QLatin1Char('.'));
    // Four parts are read only as IPv4, and a bad part fails at once. Any other number of parts
    // goes to the IPv6 parser, so short forms such as "10.1" are refused.
    if (parts.size() == 4) {
        std::uint32_t value = 0;
        for (const QString &part : parts) {
            // Eight digits give at most 99999999, which fits in 32 bits, so n cannot overflow
            // before the range check below.
            if (part.isEmpty() || part.size() > 8)
                return false;
            std::uint32_t n = 0;
            for (QChar c : part) {
                if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                    return false;
                n = n * 10 + static_cast<std::uint32_t>(c.unicode() - '0');
            }
            if (n > 255)
                return false;
            value = (value << 8) | n;
        }
        auto &in = reinterpret_cast<sockaddr_in &>(Out.Address);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(value);
        Out.Length = sizeof(sockaddr_in);
        return true;
    }
    auto &in6 = reinterpret_cast<sockaddr_in6 &>(Out.Address);
    if (::inet_pton(AF_INET6, Text.toLatin1().constData(), &in6.sin6_addr) != 1)
        return false;
    in6.sin6_family = AF_INET6;
    Out.Length = sizeof(sockaddr_in6);
    return true;
}

void CloseHandle(int Fd)
{
    while (::close(Fd) != 0 && errno == EINTR) {
    }
}

} // namespace

int SocketErrorFromErrno(int Errno)
{
    for (const TErrnoMap &m : ErrnoMap)
        if (m.Errno == Errno)
            return m.Code;
    return WSASYSCALLFAILURE;
}

// Errno matters only for EAI_SYSTEM, where the resolver leaves the real cause in errno; the caller
// must save it right after the failed call.
int SocketErrorFromResolver(int Result, int Errno)
{
    switch (Result) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return WSANO_DATA;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
    case EAI_SERVICE:
        return WSATYPE_NOT_FOUND;
    case EAI_FAMILY:
        return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE:
        return WSAESOCKTNOSUPPORT;
    case EAI_BADFLAGS:
        return WSAEINVAL;
    case EAI_MEMORY:
        return WSAENOBUFS;
    case EAI_SYSTEM:
        return SocketErrorFromErrno(Errno);
    default:
        return WSASYSCALLFAILURE;
    }
}

// The source text and the context "TClientSocket" together form the translation key, so changing
// either loses existing translations. ErrorCode and Api are also kept as fields, so a handler need
// not parse the message.
ESocketError::ESocketError(int ErrorCode, const QString &SystemText, const QString &Api)
    : Exception(
          QCoreApplication::translate("TClientSocket", "Błąd gniazda Windows: %1 (%2), w API '%3'")
              .arg(SystemText)
              .arg(ErrorCode)
              .arg(Api)),
      ErrorCode(ErrorCode), Api(Api)
{}

// Close takes FLock itself and therefore runs before the lock here. No other thread may still be
// inside a call, since its TSocketUse would go on to use the destroyed object.
TClientSocket::~TClientSocket()
{
    Close();
    std::lock_guard lock(FLock);
    for (int fd : FRetired)
        CloseHandle(fd);
}

// Host and address exclude each other: setting one clears the other, and Lookup prefers a
// non-empty address. A connection that is already open is not touched; the new name counts from
// the next Open that has to connect.
void TClientSocket::SetHost(const QString &Name)
{
    std::lock_guard lock(FLock);
    FHost = Name;
    FAddress.clear();
    FLookedUp = false;
}

QString TClientSocket::Host() const
{
    std::lock_guard lock(FLock);
    return FHost;
}

void TClientSocket::SetAddress(const QString &Dotted)
{
    std::lock_guard lock(FLock);
    FAddress = Dotted;
    FHost.clear();
    FLookedUp = false;
}

QString TClientSocket::Address() const
{
    std::lock_guard lock(FLock);
    return FAddress;
}

// An open connection stays on its old port until it is closed and opened again.
void TClientSocket::SetPort(int Value)
{
    std::lock_guard lock(FLock);
    FPort = Value;
    FLookedUp = false;
}

int TClientSocket::Port() const
{
    std::lock_guard lock(FLock);
    return FPort;
}

// Works on a copy of the name and takes FLock again only to store the result, because name
// resolution can block for long. When it throws, the earlier FResolved and FLookedUp stay as they
// were.
void TClientSocket::Lookup()
{
    QString name;
    bool numeric;
    {
        std::lock_guard lock(FLock);
        numeric = !FAddress.isEmpty();
        name = numeric ? FAddress : FHost;
    }
    const char *api = numeric ? "inet_addr" : "gethostbyname";
    if (!numeric && (name.isEmpty() || IsReservedInvalidName(name)))
        throw ESocketError(WSAHOST_NOT_FOUND, QString::fromLocal8Bit(gai_strerror(EAI_NONAME)),
                           QString::fromLatin1(api));

    if (numeric) {
        TResolved r{};
        if (!ParseNumericAddress(name, r))
            throw ESocketError(WSAEINVAL, SystemErrorText(EINVAL), QString::fromLatin1(api));
        std::lock_guard lock(FLock);
        FResolved.assign(1, r);
        FLookedUp = true;
        return;
    }

    addrinfo hints{};
    // Both IPv4 and IPv6 answers are wanted. Fixing the socket type and protocol keeps the
    // resolver from listing an address once per socket type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *list = nullptr;
    const QByteArray host = name.toUtf8();
    errno = 0;
    int rc = ::getaddrinfo(host.constData(), nullptr, &hints, &list);
    // Without any configured address (a machine with loopback only) AI_ADDRCONFIG hides
    // every answer; ask again without it.
    if (rc == EAI_NONAME) {
        hints.ai_flags = 0;
        rc = ::getaddrinfo(host.constData(), nullptr, &hints, &list);
    }
    if (rc != 0) {
        // Saved before the text is built, since the string calls may overwrite errno.
        const int savedErrno = errno;
        const QString text = rc == EAI_SYSTEM ? SystemErrorText(savedErrno)
                                              : QString::fromLocal8Bit(gai_strerror(rc));
        throw ESocketError(SocketErrorFromResolver(rc, savedErrno), text, QString::fromLatin1(api));
    }
    std::vector<TResolved> resolved;
    for (addrinfo *a = list; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        TResolved r{};
        std::memcpy(&r.Address, a->ai_addr, a->ai_addrlen);
        r.Length = a->ai_addrlen;
        resolved.push_back(r);
    }
    ::freeaddrinfo(list);
    if (resolved.empty())
        throw ESocketError(WSANO_DATA, QString::fromLocal8Bit(gai_strerror(EAI_NONAME)),
                           QString::fromLatin1(api));

    std::lock_guard lock(FLock);
    FResolved = std::move(resolved);
    FLookedUp = true;
}

// Does nothing when already connected. TimeoutMs covers all addresses together, and time spent in
// Lookup counts against it, although Lookup itself is not cut short.
void TClientSocket::Open(int TimeoutMs)
{
    const TClock::time_point deadline = DeadlineAfter(TimeoutMs);
    std::vector<TResolved> targets;
    int port;
    {
        std::lock_guard lock(FLock);
        if (FHandle >= 0)
            return;
        port = FPort;
    }
    // A port number beyond 16 bits would be cut down to another, unintended port.
    if (port < 1 || port > 65535)
        RaiseErrno(EADDRNOTAVAIL, "connect");
    {
        std::unique_lock lock(FLock);
        if (!FLookedUp) {
            // Lookup locks FLock itself, so it has to be released around the call.
            lock.unlock();
            Lookup();
            lock.lock();
        }
        // The loop works on its own copy, so it can write the port into the addresses and wait
        // without holding FLock.
        targets = FResolved;
    }

    // This is what gets reported when the list holds no address that can be tried.
    int lastErrno = ETIMEDOUT;
    for (TResolved &target : targets) {
        if (target.Address.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in &>(target.Address).sin_port = htons(port);
        else if (target.Address.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6 &>(target.Address).sin6_port = htons(port);
        else
            continue;

        // Non-blocking, so that connect returns at once with EINPROGRESS and the deadline limits
        // the wait; Write relies on the same mode later.
        const int fd = ::socket(target.Address.ss_family,
                                SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        int err = 0;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&target.Address), target.Length) != 0) {
            err = errno;
            // An interrupted connect goes on in the background, so it is waited for like one in
            // progress; calling connect again would not restart it.
            if (err == EINPROGRESS || err == EINTR) {
                short revents = 0;
                const int rc = PollUntil(fd, POLLOUT, deadline, revents);
                if (rc == 0) {
                    err = ETIMEDOUT;
                } else if (rc < 0) {
                    err = errno;
                } else {
                    // A failed attempt also makes the socket ready, so readiness alone proves
                    // nothing. SO_ERROR gives the outcome: 0 when connected, otherwise an errno
                    // such as ECONNREFUSED.
                    socklen_t len = sizeof err;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                        err = errno;
                }
            }
        }
        if (err != 0) {
            CloseHandle(fd);
            lastErrno = err;
            // A refusal after 200 ms of a 1000 ms budget leaves about 800 ms for the next address;
            // a timeout ends the attempts.
            if (err == ETIMEDOUT || RemainingMs(deadline) == 0)
                break;
            continue;
        }
        // Requests are single small frames answered one at a time: send each at once.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(FLock);
        if (FHandle >= 0) {
            // Another thread connected meanwhile; keep its connection.
            CloseHandle(fd);
            return;
        }
        FHandle = fd;
        return;
    }
    RaiseErrno(lastErrno, "connect");
}

bool TClientSocket::Active() const
{
    std::lock_guard lock(FLock);
    return FHandle >= 0;
}

// Returns true only when there was a connection to close, so a repeated call is harmless and gives
// false.
bool TClientSocket::Close()
{
    std::lock_guard lock(FLock);
    if (FHandle < 0)
        return false;
    // Wakes a call waiting on the connection in another thread: it sees end of stream.
    ::shutdown(FHandle, SHUT_RDWR);
    // Closing a descriptor in use would free its number, and the kernel could give it to another
    // file while the other thread still reads or polls it. Release closes it later.
    if (FUsers > 0)
        FRetired.push_back(FHandle);
    else
        CloseHandle(FHandle);
    FHandle = -1;
    return true;
}

// Checking and counting happen under the same lock as in Close, so a descriptor handed out here
// cannot be closed before it is counted. A throw comes before the count and needs no Release.
int TClientSocket::Acquire(const char *Api)
{
    std::lock_guard lock(FLock);
    if (FHandle < 0)
        RaiseErrno(ENOTCONN, Api);
    ++FUsers;
    return FHandle;
}

void TClientSocket::Release()
{
    std::lock_guard lock(FLock);
    // FUsers counts calls on old and new connections together. If one call still holds retired
    // descriptor 7 while another uses its successor 8, the count is 2 and 7 is closed only when
    // both have left.
    if (--FUsers == 0) {
        for (int fd : FRetired)
            CloseHandle(fd);
        FRetired.clear();
    }
}

// One traffic call's hold on the descriptor, given back on every way out.
class TSocketUse {
public:
    // If Acquire throws, the object was never constructed and its destructor does not run, so the
    // count stays balanced.
    TSocketUse(TClientSocket &Socket, const char *Api) : FSocket(Socket), Fd(Socket.Acquire(Api)) {}
    ~TSocketUse() { FSocket.Release(); }
    // A copy would call Release a second time for one Acquire.
    TSocketUse(const TSocketUse &) = delete;
    TSocketUse &operator=(const TSocketUse &) = delete;

private:
    TClientSocket &FSocket;

public:
    const int Fd;
};

// Returns the bytes the kernel accepted, which is fewer than Count when time runs out; a timeout
// does not throw. The caller has to compare the two.
int TClientSocket::Write(const std::uint8_t *Data, int Count, int TimeoutMs)
{
    const TClock::time_point deadline = DeadlineAfter(TimeoutMs);
    TSocketUse use(*this, "send");
    int written = 0;
    while (written < Count) {
        const ssize_t n =
            ::send(use.Fd, Data + written, static_cast<size_t>(Count - written), MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            RaiseErrno(errno, "send");
        short revents = 0;
        // The send buffer is full, so wait for room. An error or hang-up also ends this wait, and
        // the next send then reports it.
        const int rc = PollUntil(use.Fd, POLLOUT, deadline, revents);
        if (rc < 0)
            RaiseErrno(errno, "select");
        if (rc == 0)
            break;
    }
    return written;
}

// True means that Read will not find the line idle, not that bytes have come: end of stream and
// socket errors also count as ready. With a timeout of 0 it looks once without waiting.
bool TClientSocket::WaitForData(int TimeoutMs)
{
    const TClock::time_point deadline = DeadlineAfter(TimeoutMs);
    TSocketUse use(*this, "select");
    short revents = 0;
    const int rc = PollUntil(use.Fd, POLLIN, deadline, revents);
    if (rc < 0)
        RaiseErrno(errno, "select");
    return rc > 0;
}

// Never waits. A positive result is the number of bytes, 0 is the end of the stream and -1 means
// nothing is there now. Count should be at least 1, since a zero-length read may also give 0.
int TClientSocket::Read(std::uint8_t *Data, int Count)
{
    TSocketUse use(*this, "recv");
    for (;;) {
        const ssize_t n = ::recv(use.Fd, Data, static_cast<size_t>(Count), MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -1;
        RaiseErrno(errno, "recv");
    }
}

// Throws away input that has already arrived, without waiting for more, and returns its size.
// PeerClosed becomes true only if the end of the stream is reached, so it stays false when the
// limit stops the loop first.
int TClientSocket::Discard(bool &PeerClosed)
{
    // A peer that keeps sending must not hold the caller here for ever.
    constexpr int Limit = 1 << 20;
    PeerClosed = false;
    TSocketUse use(*this, "recv");
    std::uint8_t sink[1024];
    int total = 0;
    // The limit is tested between reads of up to 1024 bytes: 1024 full reads reach 1048576 and
    // stop, while uneven ones can pass it by at most 1023 bytes.
    while (total < Limit) {
        const ssize_t n = ::recv(use.Fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) {
            total += static_cast<int>(n);
            continue;
        }
        if (n == 0) {
            PeerClosed = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        RaiseErrno(errno, "recv");
    }
    return total;
}
