#include "Portiva_TLB.h"

#include "PortivaProxies.h"
#include "com/ComClient.h"

#include <QCoreApplication>

static const QString CustomInterface = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMCustomModbus");
static const QString COMInterface = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnCOM");
static const QString ModemInterface = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnModem");
static const QString TCPInterface = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMModbusOnTCP");
static const QString InfoInterface = QStringLiteral("pl.kolmar.Orvix.Portiva.IDCOMInfoKV");

// The finished reply; raises its failure.
template <class R> static R Wait(R Reply)
{
    Reply.waitForFinished();
    if (Reply.isError())
        RaiseComError(Reply.error());
    return Reply;
}

void IDCOMCustomModbus::GetProperties(const QList<int> &Indx, QStringList &Names,
                                      QStringList &ListItems, QList<int> &ItemIndex,
                                      QList<int> &Style)
{
    Names.clear();
    ListItems.clear();
    ItemIndex.clear();
    Style.clear();
    for (const int index : Indx) {
        QString list;
        int item = 0;
        int style = 0;
        GetProperty(index, list, item, style);
        Names.append(GetPropertyName(index));
        ListItems.append(list);
        ItemIndex.append(item);
        Style.append(style);
    }
}

void IDCOMCustomModbus::SetProperties(const QList<int> &Indx, const QStringList &Text,
                                      const QList<int> &ItemIndex)
{
    for (qsizetype i = 0; i < Indx.size(); ++i)
        SetProperty(Indx[i], Text.value(i), ItemIndex.value(i));
}

// Owner is the unique name of the process that made the object, which serves it for its
// whole life: a proxy of a well-known name would ask the bus for its owner and watch it,
// two round trips more for every channel made.
template <class P>
static std::unique_ptr<P> MakeProxy(const TComObjectReference &Ref, const QString &Owner)
{
    auto proxy =
        std::make_unique<P>(Owner.isEmpty() ? Ref.Service : Owner, Ref.Path, Ref.Connection);
    // Some interfaces have a property of that name: the wait is the base's.
    proxy->QDBusAbstractInterface::setTimeout(ComCallTimeout);
    // Channels are made on worker threads too; the object must not stay with a thread that
    // ends before it.
    if (QCoreApplication *application = QCoreApplication::instance())
        if (proxy->thread() != application->thread())
            proxy->moveToThread(application->thread());
    return proxy;
}

class TDCOMCustomModbusProxy : public virtual IDCOMCustomModbus {
public:
    TDCOMCustomModbusProxy(const TComBus &Bus, const QString &Path, const QString &Owner)
        : Ref(Bus, QString::fromLatin1(PortivaService), Path), Owner(Owner),
          Custom(MakeProxy<PlKolmarOrvixPortivaIDCOMCustomModbusInterface>(Ref, Owner))
    {}

    HRESULT Open() override { return Wait(Custom->Open()).value(); }
    HRESULT Close() override { return Wait(Custom->Close()).value(); }
    bool IsOpen() override { return Wait(Custom->IsOpen()).value(); }
    bool IsBusy() override { return Wait(Custom->IsBusy()).value(); }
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
        const auto r = Wait(Custom->SendFrameModbus(ModbusAddress, ModbusFunction, Data, Size));
        ModbusAddress = r.argumentAt<0>();
        ModbusFunction = r.argumentAt<1>();
        Data = r.argumentAt<2>();
        Size = r.argumentAt<3>();
        return r.argumentAt<4>();
    }
    bool ObjectParameters(int Ident, int &typ_ob, int &ile_quest) override
    {
        const auto r = Wait(Custom->ObjectParameters(Ident));
        typ_ob = r.argumentAt<0>();
        ile_quest = r.argumentAt<1>();
        return r.argumentAt<2>();
    }
    HRESULT GetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                      QByteArray &Data, int &Size, int Repetition) override
    {
        return Transfer(
            Custom->GetObject(SourceName, ModbusAddress, ModbusIdent, Data, Size, Repetition), Data,
            Size);
    }
    HRESULT SetObject(const QString &SourceName, int ModbusAddress, int ModbusIdent,
                      QByteArray &Data, int &Size, int Repetition) override
    {
        return Transfer(
            Custom->SetObject(SourceName, ModbusAddress, ModbusIdent, Data, Size, Repetition), Data,
            Size);
    }
    HRESULT PDU(const QString &SourceName, int ModbusAddress, int ModbusFunction, QByteArray &Data,
                int &Size, int Repetition) override
    {
        return Transfer(
            Custom->PDU(SourceName, ModbusAddress, ModbusFunction, Data, Size, Repetition), Data,
            Size);
    }
    void GetProperty(int Indx, QString &ListItems, int &ItemIndex, int &Style) override
    {
        const auto r = Wait(Custom->GetProperty(Indx));
        ListItems = r.argumentAt<0>();
        ItemIndex = r.argumentAt<1>();
        Style = r.argumentAt<2>();
    }
    void SetProperty(int Indx, const QString &Text, int ItemIndex) override
    {
        Wait(Custom->SetProperty(Indx, Text, ItemIndex));
    }
    QString GetPropertyName(int Indx) override
    {
        return Wait(Custom->GetPropertyName(Indx)).value();
    }
    void GetProperties(const QList<int> &Indx, QStringList &Names, QStringList &ListItems,
                       QList<int> &ItemIndex, QList<int> &Style) override
    {
        auto reply = Custom->GetProperties(Indx);
        reply.waitForFinished();
        // A communication server of an older version (on another host) answers one by one.
        if (reply.isError() && reply.error().type() == QDBusError::UnknownMethod) {
            IDCOMCustomModbus::GetProperties(Indx, Names, ListItems, ItemIndex, Style);
            return;
        }
        const auto r = Wait(std::move(reply));
        Names = r.argumentAt<0>();
        ListItems = r.argumentAt<1>();
        ItemIndex = r.argumentAt<2>();
        Style = r.argumentAt<3>();
        if (Names.size() != Indx.size() || ListItems.size() != Indx.size() ||
            ItemIndex.size() != Indx.size() || Style.size() != Indx.size())
            RaiseComError(QDBusError(QDBusError::InvalidSignature,
                                     QStringLiteral("GetProperties: odpowiedź innej długości")));
    }
    void SetProperties(const QList<int> &Indx, const QStringList &Text,
                       const QList<int> &ItemIndex) override
    {
        auto reply = Custom->SetProperties(Indx, Text, ItemIndex);
        reply.waitForFinished();
        if (reply.isError() && reply.error().type() == QDBusError::UnknownMethod) {
            IDCOMCustomModbus::SetProperties(Indx, Text, ItemIndex);
            return;
        }
        Wait(std::move(reply));
    }
    QString Get_ServerName() override { return Get(QStringLiteral("ServerName")).toString(); }
    void Set_ServerName(const QString &Value) override { Set(QStringLiteral("ServerName"), Value); }
    QString GetIntfDescription() override { return Wait(Custom->GetIntfDescription()).value(); }
    QString GetPropertyDescription(int Indx) override
    {
        return Wait(Custom->GetPropertyDescription(Indx)).value();
    }
    int OptionCount() override { return Wait(Custom->OptionCount()).value(); }
    void OptionProperty(int AIndx, QString &AText, int &ARequisitePowers, int &ALevel, int &ATag,
                        int &AMode) override
    {
        const auto r = Wait(Custom->OptionProperty(AIndx));
        AText = r.argumentAt<0>();
        ARequisitePowers = r.argumentAt<1>();
        ALevel = r.argumentAt<2>();
        ATag = r.argumentAt<3>();
        AMode = r.argumentAt<4>();
    }
    void OptionExecute(int AIndx, int AUserPowers, const QString &AUserName,
                       const QString &AUserPasswod, int ALeft, int ATop, int AWidth,
                       int AHeight) override
    {
        Wait(Custom->OptionExecute(AIndx, AUserPowers, AUserName, AUserPasswod, ALeft, ATop, AWidth,
                                   AHeight));
    }
    QString GetErrorText(HRESULT ErrorCode) override
    {
        return Wait(Custom->GetErrorText(ErrorCode)).value();
    }
    QString ObjectPath() const override { return Ref.Path; }
    QString MachineName() const override { return Ref.MachineName; }

protected:
    QVariant Get(const QString &Name, const QString &Interface = CustomInterface)
    {
        return Ref.GetProperty(Interface, Name);
    }
    void Set(const QString &Name, const QVariant &Value, const QString &Interface = CustomInterface)
    {
        Ref.SetProperty(Interface, Name, Value);
    }

    const TComObjectReference Ref;
    const QString Owner;

private:
    template <class R> static HRESULT Transfer(R Reply, QByteArray &Data, int &Size)
    {
        const auto r = Wait(std::move(Reply));
        Data = r.template argumentAt<0>();
        Size = r.template argumentAt<1>();
        return r.template argumentAt<2>();
    }

    const std::unique_ptr<PlKolmarOrvixPortivaIDCOMCustomModbusInterface> Custom;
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
};

class TDCOMModbusOnModemProxy : public TDCOMModbusOnCOMProxy, public virtual IDCOMModbusOnModem {
public:
    TDCOMModbusOnModemProxy(const TComBus &Bus, const QString &Path, const QString &Owner)
        : TDCOMModbusOnCOMProxy(Bus, Path, Owner),
          Modem(MakeProxy<PlKolmarOrvixPortivaIDCOMModbusOnModemInterface>(Ref, Owner))
    {}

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
    bool Connected() override { return Wait(Modem->Connected()).value(); }
    int ConnectedTime() override { return Wait(Modem->ConnectedTime()).value(); }

private:
    const std::unique_ptr<PlKolmarOrvixPortivaIDCOMModbusOnModemInterface> Modem;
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
};

class TDCOMInfoKVProxy : public IDCOMInfoKV {
public:
    TDCOMInfoKVProxy(const TComBus &Bus, const QString &Path, const QString &)
        : Ref(Bus, QString::fromLatin1(PortivaService), Path)
    {}
    int Get_IntfCount() override
    {
        return Ref.GetProperty(InfoInterface, QStringLiteral("IntfCount")).toInt();
    }
    int Get_COMCount() override
    {
        return Ref.GetProperty(InfoInterface, QStringLiteral("COMCount")).toInt();
    }

private:
    const TComObjectReference Ref;
};

// An object of CLSID on Bus; the proxy holds the bus's share.
template <class P> static std::shared_ptr<P> Make(const TComBus &Bus, const char *CLSID)
{
    QString owner;
    const QString path = ComCreateInstance(Bus.Connection, QString::fromLatin1(PortivaService),
                                           QString::fromLatin1(PortivaFactoryPath),
                                           QString::fromLatin1(CLSID), &owner);
    return std::make_shared<P>(Bus, path, owner);
}

IDCOMModbusOnCOMPtr CoDCOMModbusOnCOM::Create()
{
    // On the connection of the thread's account (TComAccountScope), whose share it holds.
    return Make<TDCOMModbusOnCOMProxy>(ComBus(), CLASS_DCOMModbusOnCOM);
}

IDCOMModbusOnCOMPtr CoDCOMModbusOnCOM::Create(const QDBusConnection &Bus)
{
    return Make<TDCOMModbusOnCOMProxy>(TComBus{Bus, QString(), nullptr}, CLASS_DCOMModbusOnCOM);
}

IDCOMModbusOnCOMPtr CoDCOMModbusOnCOM::CreateRemote(const QString &MachineName)
{
    return Make<TDCOMModbusOnCOMProxy>(ComBus(MachineName), CLASS_DCOMModbusOnCOM);
}

IDCOMModbusOnTCPPtr CoDCOMModbusOnTCP::Create()
{
    // On the connection of the thread's account (TComAccountScope), whose share it holds.
    return Make<TDCOMModbusOnTCPProxy>(ComBus(), CLASS_DCOMModbusOnTCP);
}

IDCOMModbusOnTCPPtr CoDCOMModbusOnTCP::Create(const QDBusConnection &Bus)
{
    return Make<TDCOMModbusOnTCPProxy>(TComBus{Bus, QString(), nullptr}, CLASS_DCOMModbusOnTCP);
}

IDCOMModbusOnTCPPtr CoDCOMModbusOnTCP::CreateRemote(const QString &MachineName)
{
    return Make<TDCOMModbusOnTCPProxy>(ComBus(MachineName), CLASS_DCOMModbusOnTCP);
}

IDCOMModbusOnModemPtr CoDCOMModbusOnModem::Create()
{
    // On the connection of the thread's account (TComAccountScope), whose share it holds.
    return Make<TDCOMModbusOnModemProxy>(ComBus(), CLASS_DCOMModbusOnModem);
}

IDCOMModbusOnModemPtr CoDCOMModbusOnModem::Create(const QDBusConnection &Bus)
{
    return Make<TDCOMModbusOnModemProxy>(TComBus{Bus, QString(), nullptr}, CLASS_DCOMModbusOnModem);
}

IDCOMModbusOnModemPtr CoDCOMModbusOnModem::CreateRemote(const QString &MachineName)
{
    return Make<TDCOMModbusOnModemProxy>(ComBus(MachineName), CLASS_DCOMModbusOnModem);
}

IDCOMInfoKVPtr CoDCOMInfoKV::Create()
{
    // On the connection of the thread's account (TComAccountScope), whose share it holds.
    return Make<TDCOMInfoKVProxy>(ComBus(), CLASS_DCOMInfoKV);
}

IDCOMInfoKVPtr CoDCOMInfoKV::Create(const QDBusConnection &Bus)
{
    return Make<TDCOMInfoKVProxy>(TComBus{Bus, QString(), nullptr}, CLASS_DCOMInfoKV);
}

IDCOMInfoKVPtr CoDCOMInfoKV::CreateRemote(const QString &MachineName)
{
    return Make<TDCOMInfoKVProxy>(ComBus(MachineName), CLASS_DCOMInfoKV);
}
