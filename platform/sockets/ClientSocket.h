#pragma once
// A blocking TCP client connection over POSIX sockets. Failures keep the Windows Sockets
// numbering (10060 timeout, 10061 refused, 11001 unknown host, ...) because the result codes
// and error texts of the communication server are keyed by those numbers; the errno of each
// failing call is mapped onto them here.
//
// Every wait is bounded by a timeout in milliseconds: a connect, a write and the wait for
// incoming data never block longer than the caller allows. Writes never raise SIGPIPE.

#include "vcl/SysUtils.h"

#include <QString>
#include <cstdint>
#include <mutex>
#include <sys/socket.h>
#include <vector>

// Windows Sockets error numbers that this layer produces.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAENOTEMPTY = 10066;
constexpr int WSAEUSERS = 10068;
constexpr int WSAEDQUOT = 10069;
constexpr int WSAESTALE = 10070;
constexpr int WSAEREMOTE = 10071;
constexpr int WSASYSCALLFAILURE = 10107;
constexpr int WSATYPE_NOT_FOUND = 10109;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

// The Windows Sockets number of an errno value left by a socket call. An errno without a
// counterpart gives WSASYSCALLFAILURE, so the result always lies in the socket range.
int SocketErrorFromErrno(int Errno);
// The Windows Sockets number of a getaddrinfo result; EAI_SYSTEM is read through Errno.
int SocketErrorFromResolver(int Result, int Errno);

// A failed socket call. The message reads
// "Błąd gniazda Windows: <system text> (<number>), w API '<call>'", so that whoever gets only
// the text can still find the number between the parentheses.
class ESocketError : public Exception {
public:
    ESocketError(int ErrorCode, const QString &SystemText, const QString &Api);
    QString ClassName() const override { return QStringLiteral("ESocketError"); }

    int ErrorCode;
    QString Api;
};

// One TCP client connection to a host name or a numeric address and a port.
//
// By default the host is "localhost" and the port 502. Only one thread at a time uses the
// connection for traffic; Close (and Active) may come from any thread. A Close while another
// thread waits on the connection wakes that wait at once, and the next traffic call finds the
// connection closed; the descriptor itself is released only when the waiting call is done
// with it, so it is never reused under that call.
class TClientSocket {
public:
    TClientSocket() = default;
    TClientSocket(const TClientSocket &) = delete;
    TClientSocket &operator=(const TClientSocket &) = delete;
    ~TClientSocket();

    // Exactly one of host name and address is set: setting one clears the other. A change
    // takes effect at the next Open.
    void SetHost(const QString &Name);
    QString Host() const;
    void SetAddress(const QString &Dotted);
    QString Address() const;
    void SetPort(int Value);
    int Port() const;

    // Resolves the host name (or the numeric address) for the next Open. Names under
    // ".invalid" never resolve and are not asked of the name service.
    void Lookup();
    // Connects within TimeoutMs, trying each resolved address in turn; looks the name up
    // first when Lookup has not. Raises ESocketError: WSAETIMEDOUT when no address answered
    // in time, WSAEADDRNOTAVAIL for a port outside 1 to 65535. Nothing when already active.
    void Open(int TimeoutMs);
    bool Active() const;
    // Shuts the connection down both ways and releases it; false when it was not active.
    bool Close();

    // Writes Count bytes, waiting at most TimeoutMs for room; the bytes written, fewer than
    // Count only when the time ran out. Raises ESocketError on a failure (WSAENOTCONN when
    // not active).
    int Write(const std::uint8_t *Data, int Count, int TimeoutMs);
    // Waits up to TimeoutMs until something can be read (data or the peer's close); false
    // when nothing came in time.
    bool WaitForData(int TimeoutMs);
    // Reads what has arrived, at most Count bytes, without waiting: the bytes read, 0 when
    // the peer has closed the connection, -1 when nothing is there yet.
    int Read(std::uint8_t *Data, int Count);
    // Throws away everything that has arrived so far; the bytes thrown away. PeerClosed tells
    // whether the peer has closed the connection.
    int Discard(bool &PeerClosed);

    // One address of the peer, port filled in at connect.
    struct TResolved {
        sockaddr_storage Address;
        socklen_t Length;
    };

private:
    friend class TSocketUse;
    // The descriptor for one traffic call, counted as in use until Release.
    int Acquire(const char *Api);
    void Release();

    mutable std::mutex FLock;
    QString FHost = QStringLiteral("localhost");
    QString FAddress;
    int FPort = 502;
    std::vector<TResolved> FResolved;
    bool FLookedUp = false;
    int FHandle = -1;
    int FUsers = 0;
    // Descriptors closed while a call still used them; released by the last call out.
    std::vector<int> FRetired;
};
