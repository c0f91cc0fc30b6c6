#include "ComClient.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QHostInfo>

#include <chrono>
#include <thread>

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

bool IsLocalMachine(const QString &MachineName)
{
    const QString name = MachineName.trimmed();
    return name.isEmpty() || name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           name.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) == 0;
}

QDBusConnection ComConnection(const QString &MachineName)
{
    if (!IsLocalMachine(MachineName))
        throw EOleSysError(QStringLiteral("Serwer RPC jest niedostępny."),
                           RPC_S_SERVER_UNAVAILABLE);
    return QDBusConnection::sessionBus();
}

TComObjectReference::TComObjectReference(const QDBusConnection &Connection, const QString &Service,
                                         const QString &Path)
    : Connection(Connection), Service(Service), Path(Path)
{}

TComObjectReference::~TComObjectReference()
{
    QDBusMessage release = QDBusMessage::createMethodCall(
        Service, Path, QStringLiteral("pl.kolmar.Orvix.IUnknown"), QStringLiteral("Release"));
    // A release must never start a server that has ended.
    release.setAutoStartService(false);
    Connection.send(release);
}

QDBusMessage TComObjectReference::Call(const QString &Interface, const QString &Member,
                                       const QVariantList &Arguments) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, Member);
    call.setArguments(Arguments);
    return ComCheck(Connection.call(call, QDBus::Block, ComCallTimeout));
}

QVariant TComObjectReference::GetProperty(const QString &Interface, const QString &Name) const
{
    const QDBusMessage reply = Call(QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {Interface, Name});
    return qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant();
}

void TComObjectReference::SetProperty(const QString &Interface, const QString &Name,
                                      const QVariant &Value) const
{
    Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
         {Interface, Name, QVariant::fromValue(QDBusVariant(Value))});
}

QString ComCreateInstance(const QDBusConnection &Connection, const QString &Service,
                          const QString &FactoryPath, const QString &CoClass)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        Service, FactoryPath, QStringLiteral("pl.kolmar.Orvix.ClassFactory"),
        QStringLiteral("CreateInstance"));
    call << CoClass;
    for (int attempt = 1;; ++attempt) {
        const QDBusMessage reply = Connection.call(call, QDBus::Block, ComCallTimeout);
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
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
    }
}
