/*
 * Builds and parses D-Bus messages by hand over a unix socket. The constructor connects,
 * authenticates and says Hello; SendCall then streams one large call, and WaitAnswer reads
 * messages until the reply to it comes. FSerial numbers the calls and ties a reply to the latest
 * one. The first failure stays in Error, which makes Connected false and so stops further calls.
 */
#include "RawBusClient.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <cstddef>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

enum : char { MethodCall = 1, MethodReturn = 2, ErrorReply = 3 };
// Codes of the header fields in the D-Bus wire format; they go out through AppendField and are
// compared in ReadMessage.
enum : char {
    FieldPath = 1,
    FieldInterface = 2,
    FieldMember = 3,
    FieldErrorName = 4,
    FieldReplySerial = 5,
    FieldDestination = 6,
    FieldSignature = 8
};

// Pads with zero bytes to a multiple of To: 13 bytes with To 8 become 16. Positions count from the
// start of Data, so Data has to begin where the message begins.
void Align(QByteArray &Data, int To)
{
    while (Data.size() % To != 0)
        Data.append('\0');
}

void AppendU32(QByteArray &Data, quint32 Value)
{
    // The value goes out in the machine's own byte order, which has to be little-endian to agree
    // with the 'l' that opens each message.
    Align(Data, 4);
    Data.append(reinterpret_cast<const char *>(&Value), 4);
}

quint32 U32At(const QByteArray &Data, qsizetype At)
{
    quint32 value = 0;
    // A position outside Data gives 0 instead of reading past its end.
    if (At >= 0 && At + 4 <= Data.size())
        std::memcpy(&value, Data.constData() + At, 4);
    return value;
}

// One header field of a text type ('s' or 'o').
void AppendField(QByteArray &Header, char Code, char Type, const QByteArray &Text)
{
    // Each field is a structure, and those start at multiples of 8. Before the value come the code
    // and the value's signature: length 1, the type letter and a zero byte.
    Align(Header, 8);
    Header.append(Code);
    Header.append('\1');
    Header.append(Type);
    Header.append('\0');
    // A signature has a one-byte length, other texts an aligned four-byte one; neither counts the
    // closing zero. "Hello" as 's' takes 4 + 4 + 5 + 1 = 14 bytes.
    if (Type == 'g') {
        Header.append(char(Text.size()));
    } else {
        AppendU32(Header, quint32(Text.size()));
    }
    Header.append(Text);
    Header.append('\0');
}

// The first unix socket of a bus address, its "%xx" escapes undone.
bool SocketAddress(const QString &Address, sockaddr_un &Out, socklen_t &Length)
{
    for (const QString &one : Address.split(u';', Qt::SkipEmptyParts)) {
        if (!one.startsWith(QLatin1String("unix:")))
            continue;
        // In "unix:path=/tmp/b,guid=12" the path is taken; keys other than path and abstract are
        // passed over.
        for (const QString &pair : one.mid(5).split(u',', Qt::SkipEmptyParts)) {
            const qsizetype equals = pair.indexOf(u'=');
            const QString key = pair.left(equals);
            const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(equals + 1).toUtf8());
            const bool abstract = key == QLatin1String("abstract");
            // One byte of sun_path is kept for the zero that leads an abstract name or ends a
            // path.
            if ((!abstract && key != QLatin1String("path")) ||
                size_t(value.size()) + 1 >= sizeof Out.sun_path)
                continue;
            std::memset(&Out, 0, sizeof Out);
            Out.sun_family = AF_UNIX;
            std::memcpy(Out.sun_path + (abstract ? 1 : 0), value.constData(), size_t(value.size()));
            // An abstract name is exactly as long as Length says, so no terminator is counted; a
            // path counts its own. With sun_path at offset 2, "/tmp/b" gives 2 + 6 + 1 = 9.
            Length = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) +
                               size_t(value.size()) + (abstract ? 0 : 1));
            return true;
        }
    }
    return false;
}

} // namespace

TRawBusClient::TRawBusClient(const QString &Address)
{
    sockaddr_un address{};
    socklen_t length = 0;
    if (!SocketAddress(Address, address, length)) {
        Error = QStringLiteral("no unix socket in the address ") + Address;
        return;
    }
    FSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0 || ::connect(FSocket, reinterpret_cast<sockaddr *>(&address), length) != 0) {
        Error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // The bus reads a message of 128 MiB while it validates it; a busy machine may keep it
    // from reading for a while, never for ever.
    timeval timeout{120, 0};
    ::setsockopt(FSocket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // The protocol wants a zero byte first, then the user id as hex of its decimal digits: 1000
    // becomes 31303030.
    const QByteArray auth =
        QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + "\r\n";
    if (!Write(auth.constData(), auth.size()))
        return;
    QByteArray line;
    char c = 0;
    // Reading byte by byte takes nothing beyond the end of the line.
    while (!line.endsWith("\r\n")) {
        if (!ReadExact(&c, 1, 60000))
            return;
        line.append(c);
    }
    if (!line.startsWith("OK ")) {
        Error = QStringLiteral("authentication refused: ") + QString::fromLatin1(line.trimmed());
        return;
    }
    if (!Write("BEGIN\r\n", 7))
        return;
    QByteArray hello;
    // Little-endian, method call, no flags, protocol version 1. The length is given because the
    // literal holds a zero byte. Body length, serial and the length of the header fields follow,
    // making 16 bytes.
    hello.append("l\1\0\1", 4);
    AppendU32(hello, 0);
    AppendU32(hello, ++FSerial);
    AppendU32(hello, 0);
    AppendField(hello, FieldPath, 'o', "/org/freedesktop/DBus");
    AppendField(hello, FieldInterface, 's', "org.freedesktop.DBus");
    AppendField(hello, FieldMember, 's', "Hello");
    AppendField(hello, FieldDestination, 's', "org.freedesktop.DBus");
    // The fields' length leaves out the first 16 bytes and the padding before the body, so it is
    // taken before Align and written over the zero at offset 12.
    const quint32 fields = quint32(hello.size() - 16);
    std::memcpy(hello.data() + 12, &fields, 4);
    Align(hello, 8);
    if (!Write(hello.constData(), hello.size()))
        return;
    int type = 0;
    quint32 replySerial = 0;
    // The text of the reply to Hello is the unique name that the bus gave this client; for an
    // error reply it is the error's name.
    if (!ReadMessage(60000, type, replySerial, Name))
        return;
    if (type != MethodReturn || replySerial != FSerial)
        Error = QStringLiteral("Hello not answered: ") + Name;
}

TRawBusClient::~TRawBusClient()
{
    if (FSocket >= 0)
        ::close(FSocket);
}

bool TRawBusClient::SendCall(const QString &Service, const QString &Path, const QString &Interface,
                             const QString &Member, qint64 Bytes)
{
    if (!Connected())
        return false;
    QByteArray header;
    // With no flags set the bus may start the service and a reply is expected.
    header.append("l\1\0\1", 4);
    AppendU32(header, 0);
    AppendU32(header, ++FSerial);
    AppendU32(header, 0);
    AppendField(header, FieldPath, 'o', Path.toUtf8());
    AppendField(header, FieldInterface, 's', Interface.toUtf8());
    AppendField(header, FieldMember, 's', Member.toUtf8());
    AppendField(header, FieldDestination, 's', Service.toUtf8());
    AppendField(header, FieldSignature, 'g', "s");
    const quint32 fields = quint32(header.size() - 16);
    std::memcpy(header.data() + 12, &fields, 4);
    Align(header, 8);
    // The body: the text's length, its letters and its terminator.
    const qint64 letters = Bytes - header.size() - 5;
    // The 5 bytes are the text's length field and its terminator. If Bytes is 1000 and the header
    // takes 200, there are 795 letters and a body of 800. The upper limit keeps the body length
    // within 32 bits.
    if (letters < 0 || letters > 0xFFFFFFFFLL - 5) {
        Error = QStringLiteral("no message of %1 bytes").arg(Bytes);
        return false;
    }
    const quint32 body = quint32(letters + 5);
    std::memcpy(header.data() + 4, &body, 4);
    // The header ends at a multiple of 8, so this adds no padding that would upset the count.
    AppendU32(header, quint32(letters));
    if (!Write(header.constData(), header.size()))
        return false;
    const QByteArray block(1 << 20, 'x');
    // The same 1 MiB block is sent again and again, the last time only in part: 1.5 MiB of letters
    // go out as 1 MiB and 0.5 MiB.
    for (qint64 left = letters; left > 0; left -= block.size())
        if (!Write(block.constData(), std::min<qint64>(left, block.size())))
            return false;
    // Sends the zero byte of the empty literal as the text's terminator.
    return Write("", 1);
}

QString TRawBusClient::WaitAnswer(int Ms)
{
    const QDeadlineTimer deadline(Ms);
    for (;;) {
        int type = 0;
        quint32 replySerial = 0;
        QString text;
        // At least 1 ms is allowed, so an answer that is already there is still read when the time
        // has run out.
        if (!ReadMessage(int(std::max<qint64>(1, deadline.remainingTime())), type, replySerial,
                         text))
            return Error;
        // Signals and replies to earlier calls match neither test and are skipped.
        if (replySerial == FSerial && type == MethodReturn)
            return QString();
        if (replySerial == FSerial && type == ErrorReply)
            return text;
    }
}

bool TRawBusClient::Write(const char *Data, qint64 Size)
{
    while (Size > 0) {
        // MSG_NOSIGNAL turns a closed connection into an error here instead of a SIGPIPE that
        // would end the test. A send may take only part of the data, hence the loop.
        const ssize_t n = ::send(FSocket, Data, size_t(Size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Error = QStringLiteral("write: ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        Data += n;
        Size -= n;
    }
    return true;
}

bool TRawBusClient::ReadExact(char *Data, qint64 Size, int Ms)
{
    // One deadline covers all Size bytes, however many pieces they come in.
    const QDeadlineTimer deadline(Ms);
    while (Size > 0) {
        pollfd p{FSocket, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            Error = QStringLiteral("timeout");
            return false;
        }
        const ssize_t n = ::recv(FSocket, Data, size_t(Size), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Error = n == 0
                        ? QStringLiteral("closed")
                        : QStringLiteral("read: ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        Data += n;
        Size -= n;
    }
    return true;
}

bool TRawBusClient::ReadMessage(int Ms, int &Type, quint32 &ReplySerial, QString &Text)
{
    QByteArray fixed(16, '\0');
    if (!ReadExact(fixed.data(), 16, Ms))
        return false;
    if (fixed.at(0) != 'l') {
        Error = QStringLiteral("a big-endian message");
        return false;
    }
    Type = fixed.at(1);
    const quint32 bodyLength = U32At(fixed, 4);
    const quint32 fieldsLength = U32At(fixed, 12);
    // Only the small answers of the bus are read here.
    if (bodyLength > (1u << 20) || fieldsLength > (1u << 16)) {
        Error = QStringLiteral("an answer too long");
        return false;
    }
    // The body starts at the next multiple of 8 after the fields: with 61 bytes of fields, 77 is
    // rounded up to 80.
    const qint64 padded = (16 + qint64(fieldsLength) + 7) / 8 * 8;
    QByteArray rest(padded - 16 + bodyLength, '\0');
    if (!ReadExact(rest.data(), rest.size(), Ms))
        return false;
    const QByteArray message = fixed + rest;
    ReplySerial = 0;
    Text.clear();
    QString errorName;
    // Positions count from the start of the message, as the alignment does. Each round reads one
    // field: code, signature length, type, zero byte, then the value.
    for (qint64 at = 16; at + 4 <= 16 + qint64(fieldsLength);) {
        at = (at + 7) / 8 * 8;
        const char code = message.at(at);
        const char type = message.at(at + 2);
        at += 4;
        if (type == 'u') {
            if (code == FieldReplySerial)
                ReplySerial = U32At(message, at);
            at += 4;
        } else if (type == 's' || type == 'o') {
            at = (at + 3) / 4 * 4;
            const quint32 size = U32At(message, at);
            if (code == FieldErrorName)
                errorName = QString::fromUtf8(message.mid(at + 4, size));
            // Steps over the length, the text and its terminator; the next round aligns to 8
            // again.
            at += 4 + size + 1;
        } else if (type == 'g') {
            at += 1 + quint8(message.at(at)) + 1;
        } else {
            // The size of a value of another type is not known here, so the remaining fields
            // cannot be found.
            break;
        }
    }
    // An error's name goes before the text in its body, as WaitAnswer returns the name.
    if (!errorName.isEmpty()) {
        Text = errorName;
    } else if (bodyLength >= 4) {
        const quint32 size = U32At(message, padded);
        Text = QString::fromUtf8(message.mid(padded + 4, size));
    }
    return true;
}
