#include "Portiva_TLB.h"

#include "com/ComClient.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>

#include <algorithm>
#include <atomic>
#include <utility>

static const QString CustomInterface = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMCustomModbus");
static const QString COMInterface = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnCOM");
static const QString ModemInterface = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnModem");
static const QString TCPInterface = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnTCP");
static const QString InfoInterface = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMInfoKV");

void IDCOMCustomModbus::GetProperties(const QList<int> &Indx, QStringList &Names,
                                      QStringList &ListItems, QList<int> &ItemIndex,
                                      QList<int> &Style)
{
    CollectProperties(*this, Indx, Names, ListItems, ItemIndex, Style);
}

void IDCOMCustomModbus::SetProperties(const QList<int> &Indx, const QStringList &Text,
                                      const QList<int> &ItemIndex)
{
    for (qsizetype i = 0; i < Indx.size(); ++i)
        SetProperty(Indx[i], Text.value(i), ItemIndex.value(i));
}

// The out-arguments of a reply in order.
class TOuts {
public:
    explicit TOuts(const QDBusMessage &Reply) : FArguments(Reply.arguments()) {}
    int Int() { return FArguments.value(FNext++).toInt(); }
    HRESULT Code() { return FArguments.value(FNext++).toUInt(); }
    bool Bool() { return FArguments.value(FNext++).toBool(); }
    QString Text() { return FArguments.value(FNext++).toString(); }
    QByteArray Bytes() { return FArguments.value(FNext++).toByteArray(); }
    QStringList Texts() { return FArguments.value(FNext++).toStringList(); }
    QList<int> Ints() { return qdbus_cast<QList<int>>(FArguments.value(FNext++)); }

private:
    const QVariantList FArguments;
    int FNext = 0;
};

// A call on another host waits for what the member needs there and for ssh's keep-alives on
// top: two of them, 5 s apart, unanswered end a path gone silent. Beyond that the host's server
// is taken for stopped and the call fails naming the host, not after ComCallTimeout, which
// only a member that may take that long (an option, a modem that dials) waits for there.
constexpr int SshAllowance = 10000;
// A member that touches no line (a property, a name, a count) answers at once on the host.
constexpr int RemoteQuickCall = 3000 + SshAllowance;
// A server that the host's bus starts for the first object made there.
constexpr int RemoteCreateCall = 10000 + RemoteQuickCall;
// A modem line may dial first: the dial's wait for the carrier and its hold on the port.
constexpr int DialAllowance = 60000 + 20000 + 3000;

class TDCOMCustomModbusProxy : public virtual IDCOMCustomModbus {
public:
    // Members are plain calls on the object's reference: a generated proxy object would watch
    // the server's name on the bus, a match rule added for every channel made and removed,
    // waiting for the bus thread, for every channel let go.
    TDCOMCustomModbusProxy(const TComConnectionShare &Bus, const QString &Path)
        : Ref(Bus, QString::fromLatin1(PortivaService), Path)
    {}

    HRESULT Open() override { return Invoke(QStringLiteral("Open")).Code(); }
    HRESULT Close() override { return Invoke(QStringLiteral("Close")).Code(); }
    bool IsOpen() override { return Invoke(QStringLiteral("IsOpen")).Bool(); }
    bool IsBusy() override { return Invoke(QStringLiteral("IsBusy")).Bool(); }
    int Get_TypeInterface() override { return Get(QStringLiteral("TypeInterface")).toInt(); }
    QString Get_InterfaceName() override { return Get(QStringLiteral("InterfaceName")).toString(); }
    void Set_InterfaceName(const QString &Value) override
    {
        Set(QStringLiteral("InterfaceName"), Value);
    }
    QString Get_ProtocolName() override { return Get(QStringLiteral("ProtocolName")).toString(); }
    bool Get_AutoOpen() override { return Get(QStringLiteral("AutoOpen")).toBool(); }
    void Set_AutoOpen(bool Value) override { Set(QStringLiteral("AutoOpen"), Value); }
    bool Get_AutoClose() override { return Get(QStringLiteral("AutoClose")).toBool(); }
    void Set_AutoClose(bool Value) override { Set(QStringLiteral("AutoClose"), Value); }
    int Get_TimeAutoClose() override { return Get(QStringLiteral("TimeAutoClose")).toInt(); }
    void Set_TimeAutoClose(int Value) override { Set(QStringLiteral("TimeAutoClose"), Value); }

    HRESULT SendFrameModbus(int &ModbusAddress, int &ModbusFunction, QByteArray &Data,
                            int &Size) override
    {
        TOuts r =
            Invoke(QStringLiteral("SendFrameModbus"), {ModbusAddress, ModbusFunction, Data, Size});
        ModbusAddress = r.Int();
        ModbusFunction = r.Int();
        Data = r.Bytes();
        Size = r.Int();
        return r.Code();
    }
    bool ObjectParameters(int Ident, int &typ_ob, int &ile_quest) override
    {
        TOuts r = Invoke(QStringLiteral("ObjectParameters"), {Ident});
        typ_ob = r.Int();
        ile_quest = r.Int();
        return r.Bool();
    }
    HRESULT GetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                      QByteArray &Data, int &Size, int Repetition) override
    {
        return Transfer(QStringLiteral("GetObject"), SourceName, ModbusAddress, ModbusIdent, Data,
                        Size, Repetition);
    }
    HRESULT SetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                      QByteArray &Data, int &Size, int Repetition) override
    {
        return Transfer(QStringLiteral("SetObject"), SourceName, ModbusAddress, ModbusIdent, Data,
                        Size, Repetition);
    }
    HRESULT PDU(const QString &SourceName, int ModbusAddress, int ModbusFunction, QByteArray &Data,
                int &Size, int Repetition) override
    {
        return Transfer(QStringLiteral("PDU"), SourceName, ModbusAddress, ModbusFunction, Data,
                        Size, Repetition);
    }
    void GetProperty(int Indx, QString &ListItems, int &ItemIndex, int &Style) override
    {
        TOuts r = Invoke(QStringLiteral("GetProperty"), {Indx});
        ListItems = r.Text();
        ItemIndex = r.Int();
        Style = r.Int();
    }
    void SetProperty(int Indx, const QString &Text, int ItemIndex) override
    {
        FModbusTimeout = -1;
        Invoke(QStringLiteral("SetProperty"), {Indx, Text, ItemIndex});
    }
    QString GetPropertyName(int Indx) override
    {
        return Invoke(QStringLiteral("GetPropertyName"), {Indx}).Text();
    }
    void GetProperties(const QList<int> &Indx, QStringList &Names, QStringList &ListItems,
                       QList<int> &ItemIndex, QList<int> &Style) override
    {
        const QDBusMessage reply =
            CallMember(QStringLiteral("GetProperties"), {QVariant::fromValue(Indx)});
        // A communication server of an older version (on another host) answers one by one.
        if (UnknownMember(reply)) {
            IDCOMCustomModbus::GetProperties(Indx, Names, ListItems, ItemIndex, Style);
            return;
        }
        TOuts r(ComCheck(reply));
        Names = r.Texts();
        ListItems = r.Texts();
        ItemIndex = r.Ints();
        Style = r.Ints();
        if (Names.size() != Indx.size() || ListItems.size() != Indx.size() ||
            ItemIndex.size() != Indx.size() || Style.size() != Indx.size())
            RaiseComError(QDBusError(QDBusError::InvalidSignature,
                                     QStringLiteral("GetProperties: odpowiedź innej długości")));
    }
    void SetProperties(const QList<int> &Indx, const QStringList &Text,
                       const QList<int> &ItemIndex) override
    {
        FModbusTimeout = -1;
        const QDBusMessage reply =
            CallMember(QStringLiteral("SetProperties"),
                       {QVariant::fromValue(Indx), Text, QVariant::fromValue(ItemIndex)});
        if (UnknownMember(reply)) {
            IDCOMCustomModbus::SetProperties(Indx, Text, ItemIndex);
            return;
        }
        ComCheck(reply);
    }
    QString Get_ServerName() override { return Get(QStringLiteral("ServerName")).toString(); }
    void Set_ServerName(const QString &Value) override { Set(QStringLiteral("ServerName"), Value); }
    QString GetIntfDescription() override
    {
        return Invoke(QStringLiteral("GetIntfDescription")).Text();
    }
    QString GetPropertyDescription(int Indx) override
    {
        return Invoke(QStringLiteral("GetPropertyDescription"), {Indx}).Text();
    }
    int OptionCount() override { return Invoke(QStringLiteral("OptionCount")).Int(); }
    void OptionProperty(int AIndx, QString &AText, int &ARequisitePowers, int &ALevel, int &ATag,
                        int &AMode) override
    {
        TOuts r = Invoke(QStringLiteral("OptionProperty"), {AIndx});
        AText = r.Text();
        ARequisitePowers = r.Int();
        ALevel = r.Int();
        ATag = r.Int();
        AMode = r.Int();
    }
    void OptionExecute(int AIndx, int AUserPowers, const QString &AUserName,
                       const QString &AUserPasswod, int ALeft, int ATop, int AWidth,
                       int AHeight) override
    {
        Invoke(QStringLiteral("OptionExecute"),
               {AIndx, AUserPowers, AUserName, AUserPasswod, ALeft, ATop, AWidth, AHeight});
    }
    QString GetErrorText(HRESULT ErrorCode) override
    {
        return Invoke(QStringLiteral("GetErrorText"), {ErrorCode}).Text();
    }
    QString ObjectPath() const override { return Ref.Path; }
    QString MachineName() const override { return Ref.MachineName; }

protected:
    QVariant Get(const QString &Name, const QString &Interface = CustomInterface)
    {
        return Ref.GetProperty(Interface, Name, QuickBound());
    }
    void Set(const QString &Name, const QVariant &Value, const QString &Interface = CustomInterface)
    {
        // A new time-out of the channel bounds the next request.
        if (Name == TimeoutProperty().second)
            FModbusTimeout = -1;
        Ref.SetProperty(Interface, Name, Value, QuickBound());
    }
    // A member of Interface; raises its failure. A request on the line waits as RequestBound
    // says, any other member as QuickBound.
    TOuts Invoke(const QString &Member, const QVariantList &Arguments = {},
                 const QString &Interface = CustomInterface, int Timeout = 0)
    {
        return TOuts(Ref.Call(Interface, Member, Arguments, Timeout > 0 ? Timeout : Bound(Member)));
    }
    // The property that holds the channel's Modbus time-out, with its interface.
    virtual std::pair<QString, QString> TimeoutProperty() const { return {}; }
    // What a request may take beyond its exchanges before it reaches the line.
    virtual int LineAllowance() const { return 0; }

    const TComObjectReference Ref;

private:
    int QuickBound() const { return Ref.MachineName.isEmpty() ? ComCallTimeout : RemoteQuickCall; }
    // How long a member waits for its reply: on this machine ComCallTimeout; on another host
    // what the channel may take for it there (RequestBound for a member that uses the line).
    int Bound(const QString &Member, int Repetition = 1)
    {
        if (Ref.MachineName.isEmpty() || Member == QLatin1String("OptionExecute"))
            return ComCallTimeout;
        static const QStringList Line{
            QStringLiteral("Open"),      QStringLiteral("SendFrameModbus"),
            QStringLiteral("GetObject"), QStringLiteral("SetObject"),
            QStringLiteral("PDU"),       QStringLiteral("Close")};
        if (!Line.contains(Member))
            return RemoteQuickCall;
        return RequestBound(Repetition);
    }
    // A request waits for the port as the server bounds it (the channel's time-out, at least
    // 3000 ms, and 3000 ms more), then each attempt sends and waits for the reply within the
    // time-out; ssh's keep-alives on top.
    int RequestBound(int Repetition)
    {
        int timeout = FModbusTimeout;
        if (timeout < 0) {
            const auto [interface, name] = TimeoutProperty();
            timeout = interface.isEmpty()
                          ? 3000
                          : std::clamp(Ref.GetProperty(interface, name, RemoteQuickCall).toInt(), 0,
                                       ComCallTimeout);
            FModbusTimeout = timeout;
        }
        const qint64 bound = qint64(std::max(timeout, 3000)) + 3000 + LineAllowance() +
                             qint64(std::clamp(Repetition, 1, 100)) * 2 * timeout + SshAllowance;
        return int(std::min<qint64>(bound, ComCallTimeout));
    }
    // The reply as it came, a failure too.
    QDBusMessage CallMember(const QString &Member, const QVariantList &Arguments)
    {
        return Ref.Reply(CustomInterface, Member, Arguments, Bound(Member));
    }
    static bool UnknownMember(const QDBusMessage &Reply)
    {
        return Reply.type() == QDBusMessage::ErrorMessage &&
               QDBusError(Reply).type() == QDBusError::UnknownMethod;
    }
    HRESULT Transfer(const QString &Member, const QString &SourceName, int ModbusAddress,
                     int Second, QByteArray &Data, int &Size, int Repetition)
    {
        TOuts r = Invoke(Member, {SourceName, ModbusAddress, Second, Data, Size, Repetition},
                         CustomInterface, Bound(Member, Repetition));
        Data = r.Bytes();
        Size = r.Int();
        return r.Code();
    }

    // The channel's Modbus time-out as last read on another host, -1 until read (again).
    std::atomic<int> FModbusTimeout{-1};
};

class TDCOMModbusOnCOMProxy : public TDCOMCustomModbusProxy, public virtual IDCOMModbusOnCOM {
public:
    using TDCOMCustomModbusProxy::TDCOMCustomModbusProxy;

    int Get_BaudRate() override { return Get(QStringLiteral("BaudRate"), COMInterface).toInt(); }
    void Set_BaudRate(int Value) override { Set(QStringLiteral("BaudRate"), Value, COMInterface); }
    QString Get_DeviceName() override
    {
        return Get(QStringLiteral("DeviceName"), COMInterface).toString();
    }
    void Set_DeviceName(const QString &Value) override
    {
        Set(QStringLiteral("DeviceName"), Value, COMInterface);
    }
    int Get_Parity() override { return Get(QStringLiteral("Parity"), COMInterface).toInt(); }
    void Set_Parity(int Value) override { Set(QStringLiteral("Parity"), Value, COMInterface); }
    int Get_Stopbits() override { return Get(QStringLiteral("Stopbits"), COMInterface).toInt(); }
    void Set_Stopbits(int Value) override { Set(QStringLiteral("Stopbits"), Value, COMInterface); }
    int Get_Databits() override { return Get(QStringLiteral("Databits"), COMInterface).toInt(); }
    void Set_Databits(int Value) override { Set(QStringLiteral("Databits"), Value, COMInterface); }
    int Get_Timeout() override { return Get(QStringLiteral("Timeout"), COMInterface).toInt(); }
    void Set_Timeout(int Value) override { Set(QStringLiteral("Timeout"), Value, COMInterface); }
    int Get_Mode() override { return Get(QStringLiteral("Mode"), COMInterface).toInt(); }
    void Set_Mode(int Value) override { Set(QStringLiteral("Mode"), Value, COMInterface); }

protected:
    std::pair<QString, QString> TimeoutProperty() const override
    {
        return {COMInterface, QStringLiteral("Timeout")};
    }
};

class TDCOMModbusOnModemProxy : public TDCOMModbusOnCOMProxy, public virtual IDCOMModbusOnModem {
public:
    using TDCOMModbusOnCOMProxy::TDCOMModbusOnCOMProxy;

    int Get_DialType() override { return Get(QStringLiteral("DialType"), ModemInterface).toInt(); }
    void Set_DialType(int Value) override
    {
        Set(QStringLiteral("DialType"), Value, ModemInterface);
    }
    QString Get_DialNumber() override
    {
        return Get(QStringLiteral("DialNumber"), ModemInterface).toString();
    }
    void Set_DialNumber(const QString &Value) override
    {
        Set(QStringLiteral("DialNumber"), Value, ModemInterface);
    }
    QString Get_InitString() override
    {
        return Get(QStringLiteral("InitString"), ModemInterface).toString();
    }
    void Set_InitString(const QString &Value) override
    {
        Set(QStringLiteral("InitString"), Value, ModemInterface);
    }
    int Get_AutoDisconnect() override
    {
        return Get(QStringLiteral("AutoDisconnect"), ModemInterface).toInt();
    }
    void Set_AutoDisconnect(int Value) override
    {
        Set(QStringLiteral("AutoDisconnect"), Value, ModemInterface);
    }
    bool Connected() override
    {
        return Invoke(QStringLiteral("Connected"), {}, ModemInterface).Bool();
    }
    int ConnectedTime() override
    {
        return Invoke(QStringLiteral("ConnectedTime"), {}, ModemInterface).Int();
    }

protected:
    int LineAllowance() const override { return DialAllowance; }
};

class TDCOMModbusOnTCPProxy : public TDCOMCustomModbusProxy, public virtual IDCOMModbusOnTCP {
public:
    using TDCOMCustomModbusProxy::TDCOMCustomModbusProxy;

    QString Get_TCP_Host() override
    {
        return Get(QStringLiteral("TCP_Host"), TCPInterface).toString();
    }
    void Set_TCP_Host(const QString &Value) override
    {
        Set(QStringLiteral("TCP_Host"), Value, TCPInterface);
    }
    int Get_TCP_Port() override { return Get(QStringLiteral("TCP_Port"), TCPInterface).toInt(); }
    void Set_TCP_Port(int Value) override { Set(QStringLiteral("TCP_Port"), Value, TCPInterface); }
    int Get_TCP_Timeout() override
    {
        return Get(QStringLiteral("TCP_Timeout"), TCPInterface).toInt();
    }
    void Set_TCP_Timeout(int Value) override
    {
        Set(QStringLiteral("TCP_Timeout"), Value, TCPInterface);
    }

protected:
    std::pair<QString, QString> TimeoutProperty() const override
    {
        return {TCPInterface, QStringLiteral("TCP_Timeout")};
    }
};

class TDCOMInfoKVProxy : public IDCOMInfoKV {
public:
    TDCOMInfoKVProxy(const TComConnectionShare &Bus, const QString &Path)
        : Ref(Bus, QString::fromLatin1(PortivaService), Path)
    {}
    int Get_IntfCount() override
    {
        return Ref.GetProperty(InfoInterface, QStringLiteral("IntfCount"), Bound()).toInt();
    }
    int Get_COMCount() override
    {
        return Ref.GetProperty(InfoInterface, QStringLiteral("COMCount"), Bound()).toInt();
    }

private:
    int Bound() const { return Ref.MachineName.isEmpty() ? ComCallTimeout : RemoteQuickCall; }

    const TComObjectReference Ref;
};

// How long a creation on Bus may take. Only a host whose bus has yet to start the server is
// given that time: a server that runs there answers as quickly as any member, so a host whose
// server has stopped is named within the same bound as for its other members.
static int CreateBound(const TComConnectionShare &Bus)
{
    if (Bus.MachineName.isEmpty())
        return ComCallTimeout;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << QString::fromLatin1(PortivaService);
    const QDBusMessage reply = ComCallReply(Bus.Connection, ask, RemoteQuickCall);
    ComCheckHostReply(Bus.MachineName, reply);
    const bool runs =
        reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    return runs ? RemoteQuickCall : RemoteCreateCall;
}

// An object of CLSID on Bus; the proxy holds the bus's share.
template <class P> static std::shared_ptr<P> Make(const TComConnectionShare &Bus, const char *CLSID)
{
    const QString path = ComCreateInstance(Bus.Connection, QString::fromLatin1(PortivaService),
                                           QString::fromLatin1(PortivaFactoryPath),
                                           QString::fromLatin1(CLSID), CreateBound(Bus));
    return std::make_shared<P>(Bus, path);
}

IDCOMModbusOnCOMPtr CoDCOMModbusOnCOM::Create()
{
    // On the connection of the thread's account (TComAccountScope), whose share it holds.
    return Make<TDCOMModbusOnCOMProxy>(ComConnectionShare(), CLASS_DCOMModbusOnCOM);
}

IDCOMModbusOnCOMPtr CoDCOMModbusOnCOM::Create(const QDBusConnection &Bus)
{
    return Make<TDCOMModbusOnCOMProxy>(TComConnectionShare{Bus, QString(), nullptr},
                                       CLASS_DCOMModbusOnCOM);
}

IDCOMModbusOnCOMPtr CoDCOMModbusOnCOM::CreateRemote(const QString &MachineName)
{
    return Make<TDCOMModbusOnCOMProxy>(ComConnectionShare(MachineName), CLASS_DCOMModbusOnCOM);
}

IDCOMModbusOnTCPPtr CoDCOMModbusOnTCP::Create()
{
    // On the connection of the thread's account (TComAccountScope), whose share it holds.
    return Make<TDCOMModbusOnTCPProxy>(ComConnectionShare(), CLASS_DCOMModbusOnTCP);
}

IDCOMModbusOnTCPPtr CoDCOMModbusOnTCP::Create(const QDBusConnection &Bus)
{
    return Make<TDCOMModbusOnTCPProxy>(TComConnectionShare{Bus, QString(), nullptr},
                                       CLASS_DCOMModbusOnTCP);
}

IDCOMModbusOnTCPPtr CoDCOMModbusOnTCP::CreateRemote(const QString &MachineName)
{
    return Make<TDCOMModbusOnTCPProxy>(ComConnectionShare(MachineName), CLASS_DCOMModbusOnTCP);
}

IDCOMModbusOnModemPtr CoDCOMModbusOnModem::Create()
{
    // On the connection of the thread's account (TComAccountScope), whose share it holds.
    return Make<TDCOMModbusOnModemProxy>(ComConnectionShare(), CLASS_DCOMModbusOnModem);
}

IDCOMModbusOnModemPtr CoDCOMModbusOnModem::Create(const QDBusConnection &Bus)
{
    return Make<TDCOMModbusOnModemProxy>(TComConnectionShare{Bus, QString(), nullptr},
                                         CLASS_DCOMModbusOnModem);
}

IDCOMModbusOnModemPtr CoDCOMModbusOnModem::CreateRemote(const QString &MachineName)
{
    return Make<TDCOMModbusOnModemProxy>(ComConnectionShare(MachineName), CLASS_DCOMModbusOnModem);
}

IDCOMInfoKVPtr CoDCOMInfoKV::Create()
{
    // On the connection of the thread's account (TComAccountScope), whose share it holds.
    return Make<TDCOMInfoKVProxy>(ComConnectionShare(), CLASS_DCOMInfoKV);
}

IDCOMInfoKVPtr CoDCOMInfoKV::Create(const QDBusConnection &Bus)
{
    return Make<TDCOMInfoKVProxy>(TComConnectionShare{Bus, QString(), nullptr}, CLASS_DCOMInfoKV);
}

IDCOMInfoKVPtr CoDCOMInfoKV::CreateRemote(const QString &MachineName)
{
    return Make<TDCOMInfoKVProxy>(ComConnectionShare(MachineName), CLASS_DCOMInfoKV);
}
