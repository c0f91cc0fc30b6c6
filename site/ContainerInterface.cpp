#include "ContainerInterface.h"

#include "Bravel_TLB.h"
#include "Portiva_TLB.h"
#include "com/ComClient.h"
#include "vcl/CommaText.h"
#include "vcl/IniFiles.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

const QString KeyHost = QStringLiteral("Host");
const QString KeyTypeI = QStringLiteral("TypeI");
const QString KeyType = QStringLiteral("Type");
const QString LocalHost = QStringLiteral("localhost");

// The item index of a choice that has none selected.
constexpr int NoItem = -1;

// Channel property indexes.
constexpr int PropertyHost = 1;
constexpr int PropertyType = 2;
constexpr int PropertyName = 3;
constexpr int PropertyDevice = 5;
constexpr int PropertyAddress = 13;

constexpr int TypeTCP = 2;

// The settings each type keeps in the file, in the order written and read.
std::vector<int> TypeProperties(int TypeI)
{
    switch (TypeI) {
    case 0:
        return {5, 6, 7, 8, 9, 10, 11};
    case 1:
        return {5, 6, 10, 11, 17, 16, 15, 18};
    case 2:
        return {13, 12, 14};
    default:
        return {};
    }
}

// A property's choice list; an empty list text is one empty item.
QStringList PropertyItems(const QString &ListItems)
{
    return ListItems.isEmpty() ? QStringList{QString()} : CommaTextToStrings(ListItems);
}

// The list with the position of the channel's value in it (-1: none of the list, a serial
// line with no device yet); raises the list index error for any other position outside it.
QStringList ChoiceItems(const QString &ListItems, int ItemIndex)
{
    QStringList items = PropertyItems(ListItems);
    if (ItemIndex != NoItem)
        CheckListIndex(ItemIndex, int(items.size()));
    return items;
}

// Channels being made on other hosts, each on a thread of its own for as long as its host
// takes to answer: hosts are reached side by side, so that hosts that do not answer cost one
// time-out together, and one that does not answer holds up no other.
QThreadPool &PendingChannelThreads()
{
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(64);
        threads->setExpiryTimeout(60000);
        return threads;
    }();
    return *pool;
}

} // namespace

// A channel being made in the background. The item and the waiters are the main thread's; the
// thread that makes the channel reads only the section.
struct TContainerInterface::TPending {
    TSection Section;
    // The item the channel goes to; null once the item has gone.
    TContainerInterface *Item = nullptr;
    std::function<void(TContainerInterface &)> Ready;
    std::vector<TChannelWaiter> Waiters;
    // The name the channel is given, the section's; the item's may change meanwhile.
    QString Name;
    bool Started = false;
    // Set when the item goes: a channel not yet begun is not made at all (a client that reads
    // its configuration again and again would otherwise queue a host's time-out each time).
    std::atomic<bool> Abandoned{false};
};

TContainerInterface::TContainerInterface(int TypeI, const QString &Host)
{
    if (TypeI >= 0)
        CreateChannel(TypeI, Host);
}

TContainerInterface::~TContainerInterface()
{
    AbandonPending();
}

bool TContainerInterface::OnOtherHost(const QString &Host)
{
    return !IsLocalMachine(Host);
}

void TContainerInterface::StopPendingChannels()
{
    PendingChannelThreads().clear();
    ComStopReachingHosts();
    PendingChannelThreads().waitForDone(5000);
}

void TContainerInterface::SetPendingChannelThreads(int Count)
{
    PendingChannelThreads().setMaxThreadCount(Count);
}

void TContainerInterface::SetPendingSection(const TSection &Section)
{
    AbandonPending();
    FChannel.reset();
    FUnreachableHost.clear();
    FChannelError.clear();
    FPending = std::make_shared<TPending>();
    FPending->Section = Section;
    FPending->Item = this;
    FTypeI = Section.TypeI;
    const auto name = Section.Values.constFind(QStringLiteral("name"));
    if (name != Section.Values.cend())
        FName = *name;
    FPending->Name = FName;
}

void TContainerInterface::AbandonPending()
{
    if (!FPending)
        return;
    const std::shared_ptr<TPending> pending = std::move(FPending);
    pending->Item = nullptr;
    pending->Abandoned = true;
    const std::vector<TChannelWaiter> waiters = std::move(pending->Waiters);
    for (const TChannelWaiter &waiter : waiters)
        waiter(nullptr, QStringLiteral(u"Kanał interfejsu \"%1\" nie powstał: interfejs został "
                                       u"zmieniony lub usunięty z konfiguracji")
                            .arg(FName));
}

void TContainerInterface::StartPendingChannel(const QString &Account,
                                              std::function<void(TContainerInterface &)> Ready)
{
    if (!FPending || FPending->Started)
        return;
    FPending->Started = true;
    FPending->Ready = std::move(Ready);
    // Answered back to the main thread, where the application lives; a program that ends
    // before the host answers lets the channel go with the thread.
    QPointer<QCoreApplication> application(QCoreApplication::instance());
    PendingChannelThreads().start([pending = FPending, Account, application] {
        if (pending->Abandoned)
            return;
        const TComAccountScope account(Account);
        const TSection &section = pending->Section;
        std::shared_ptr<IDCOMCustomModbus> channel;
        QString unreachable;
        QString error;
        try {
            channel = MakeChannel(section.TypeI, section.Host, unreachable);
            ApplySection(*channel, section.TypeI, section);
        } catch (const Exception &e) {
            error = e.Message;
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (!error.isEmpty())
            channel.reset();
        if (!unreachable.isEmpty())
            qWarning().noquote() << "The host" << unreachable
                                 << "cannot be reached: its interface's channel stands in on "
                                    "this machine";
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [pending, channel, unreachable, error]() mutable {
                TContainerInterface *item = pending->Item;
                std::vector<TChannelWaiter> waiters = std::move(pending->Waiters);
                if (!item) {
                    for (const TChannelWaiter &waiter : waiters)
                        waiter(nullptr, SChannelUnavailable);
                    return;
                }
                item->FPending.reset();
                item->FChannel = channel;
                item->FUnreachableHost = unreachable;
                item->FChannelError = channel ? QString() : error;
                // Renamed while the channel was made: the channel has the section's name.
                if (channel && pending->Name != item->FName) {
                    try {
                        channel->Set_InterfaceName(item->FName);
                    } catch (const std::exception &e) {
                        qWarning().noquote() << "The interface's name could not be given to "
                                                "its channel:"
                                             << e.what();
                    }
                }
                if (pending->Ready)
                    pending->Ready(*item);
                for (const TChannelWaiter &waiter : waiters)
                    waiter(channel, channel ? QString() : error);
            },
            Qt::QueuedConnection);
    });
}

void TContainerInterface::WhenChannelReady(TChannelWaiter Then)
{
    if (FPending) {
        FPending->Waiters.push_back(std::move(Then));
        return;
    }
    Then(FChannel, FChannel ? QString() : SChannelUnavailable);
}

QString TContainerInterface::ChannelState() const
{
    if (FPending)
        return QStringLiteral(u"Łączenie z komputerem %1...").arg(FPending->Section.Host);
    if (!FUnreachableHost.isEmpty())
        return QStringLiteral(u"Komputer %1 jest nieosiągalny: kanał działa na tym komputerze")
            .arg(FUnreachableHost);
    // A channel made in the background that could not be had at all says why.
    return FChannel ? QString() : FChannelError;
}

void TContainerInterface::CheckNotPending() const
{
    if (FPending)
        throw Exception(QStringLiteral(u"Kanał interfejsu \"%1\" jest jeszcze tworzony na "
                                       u"komputerze %2")
                            .arg(FName, FPending->Section.Host));
}

QString TContainerInterface::Name() const
{
    return FChannel ? FChannel->Get_InterfaceName() : FName;
}

void TContainerInterface::SetName(const QString &Value)
{
    FName = Value;
    if (FChannel)
        FChannel->Set_InterfaceName(Value);
}

const std::shared_ptr<IDCOMCustomModbus> &TContainerInterface::CheckedChannel() const
{
    CheckNotPending();
    if (!FChannel)
        throw Exception(SChannelUnavailable);
    return FChannel;
}

int TContainerInterface::TypeI() const
{
    // The type the channel is being made of.
    if (FPending)
        return FTypeI;
    CheckedChannel();
    return FTypeI;
}

void TContainerInterface::SetTypeI(int Value)
{
    CheckNotPending();
    QString host;
    if (FChannel) {
        if (FTypeI == Value)
            return;
        host = HostName();
        FName = FChannel->Get_InterfaceName();
    }
    // A type the server refuses keeps the channel the interface has, with its settings.
    QString unreachable;
    std::shared_ptr<IDCOMCustomModbus> channel = MakeChannel(Value, host, unreachable);
    channel->Set_InterfaceName(FName);
    FChannel = std::move(channel);
    FTypeI = Value;
    FUnreachableHost = unreachable;
}

void TContainerInterface::CreateChannel(int TypeI, const QString &Host)
{
    // A channel made now replaces one still being made.
    AbandonPending();
    FChannel.reset();
    FUnreachableHost.clear();
    FChannelError.clear();
    FChannel = MakeChannel(TypeI, Host, FUnreachableHost);
    FTypeI = TypeI;
}

QString TContainerInterface::HostName() const
{
    if (FPending)
        return FPending->Section.Host;
    if (!FUnreachableHost.isEmpty())
        return FUnreachableHost;
    return FChannel ? FChannel->Get_ServerName() : QString();
}

std::shared_ptr<IDCOMCustomModbus> TContainerInterface::MakeChannel(int TypeI, const QString &Host,
                                                                    QString &Unreachable)
{
    std::shared_ptr<IBravelIntf> server;
    try {
        server = CoBravelIntf::Create();
    } catch (const std::exception &) {
        throw Exception(SDeviceLibrariesMissing);
    }
    std::shared_ptr<IDCOMCustomModbus> channel =
        std::dynamic_pointer_cast<IDCOMCustomModbus>(server->CreateInterface(TypeI, Host));
    // A host that cannot be reached leaves the interface on this machine rather than without
    // channel, so that the configuration can still be loaded, shown and saved; the host stays
    // the interface's own, or one outage would move it here for good at the next save.
    if (!channel && !Host.isEmpty() && Host.compare(LocalHost, Qt::CaseInsensitive) != 0) {
        channel =
            std::dynamic_pointer_cast<IDCOMCustomModbus>(server->CreateInterface(TypeI, LocalHost));
        if (channel)
            Unreachable = Host;
    }
    if (!channel)
        throw Exception(SChannelUnavailable);
    return channel;
}

int TContainerInterface::LegacyTypeIndex(const QString &Text)
{
    static const QStringList names = {QStringLiteral("RS232/RS485"), QStringLiteral("MODEM"),
                                      QStringLiteral("TCP/IP")};
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(Text, Qt::CaseInsensitive) == 0)
            return i;
    return 0;
}

std::vector<std::pair<QString, QString>> TContainerInterface::SectionValues() const
{
    // What the channel is being given: the section as it was read, the host and type first as
    // a channel's section has them, the name the item's own.
    if (FPending) {
        const TSection &section = FPending->Section;
        std::vector<std::pair<QString, QString>> values{{KeyHost, IniLineText(section.Host)},
                                                        {KeyTypeI, QString::number(FTypeI)}};
        for (const auto &[key, value] : section.Entries) {
            if (key.compare(KeyHost, Qt::CaseInsensitive) == 0 ||
                key.compare(KeyTypeI, Qt::CaseInsensitive) == 0)
                continue;
            values.emplace_back(key, key.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0
                                         ? IniLineText(FName)
                                         : value);
        }
        return values;
    }
    const std::shared_ptr<IDCOMCustomModbus> channel = CheckedChannel();
    QList<int> indexes{PropertyHost, PropertyType, PropertyName};
    for (const int index : TypeProperties(FTypeI))
        indexes.append(index);
    QStringList names;
    QStringList lists;
    QList<int> items;
    QList<int> styles;
    channel->GetProperties(indexes, names, lists, items, styles);
    std::vector<std::pair<QString, QString>> values;
    values.reserve(std::size_t(indexes.size()) + 1);
    for (qsizetype i = 0; i < indexes.size(); ++i) {
        const int index = indexes[i];
        int item = items.value(i);
        const QStringList choice = ChoiceItems(lists.value(i), item);
        QString value = item == NoItem ? QString() : choice[item];
        if (index == PropertyHost && !FUnreachableHost.isEmpty())
            value = FUnreachableHost;
        values.emplace_back(names.value(i), IniLineText(value));
        if (index == PropertyHost)
            values.emplace_back(KeyTypeI, QString::number(FTypeI));
    }
    return values;
}

void TContainerInterface::WriteSection(TCustomIniFile &Ini, const QString &Section,
                                       const std::vector<std::pair<QString, QString>> &Values) const
{
    Ini.EraseSection(Section);
    for (const auto &[key, value] : Values)
        Ini.WriteString(Section, key, value);
}

void TContainerInterface::SaveToIni(TCustomIniFile &Ini, const QString &Section) const
{
    // Every value is read before the section goes, so that a channel that fails leaves the
    // section as it was.
    WriteSection(Ini, Section, SectionValues());
}

TContainerInterface::TSection TContainerInterface::ReadSection(const TCustomIniFile &Ini,
                                                               const QString &Section)
{
    TSection result;
    // Every text as a save puts it down: a host of control characters alone ("\0") is saved
    // as an empty one, this machine's, and must be this machine's from the first read, or a
    // file that reads as an interface on another host would be saved as one here.
    result.Host = IniReadText(Ini.ReadString(Section, KeyHost, LocalHost));
    const int legacyType =
        LegacyTypeIndex(IniReadText(Ini.ReadString(Section, KeyType, QString())));
    result.TypeI = Ini.ValueExists(Section, KeyTypeI)
                       ? Ini.ReadInteger(Section, KeyTypeI, legacyType)
                       : legacyType;
    // Each key read as the file's own look-up reads it, the first of a name winning.
    QStringList keys;
    Ini.ReadSection(Section, keys);
    result.Values.reserve(keys.size());
    for (const QString &key : std::as_const(keys)) {
        const QString folded = key.toLower();
        if (!result.Values.contains(folded)) {
            const QString value = IniReadText(Ini.ReadString(Section, key, QString()));
            result.Values.insert(folded, value);
            result.Entries.emplace_back(key, value);
        }
    }
    return result;
}

QString TContainerInterface::LoadFromSection(const TSection &Section)
{
    FChannel.reset();
    CreateChannel(Section.TypeI, Section.Host);
    return ApplySection(*FChannel, FTypeI, Section);
}

QString TContainerInterface::ApplySection(IDCOMCustomModbus &Channel, int TypeI,
                                          const TSection &Section)
{
    QList<int> indexes{PropertyName};
    for (const int index : TypeProperties(TypeI))
        indexes.append(index);
    // Every list first, then every setting in one call: the server's lists do not depend on
    // the other settings of the channel.
    QStringList names;
    QStringList lists;
    QList<int> items;
    QList<int> styles;
    Channel.GetProperties(indexes, names, lists, items, styles);
    QList<int> setIndexes;
    QStringList setTexts;
    QList<int> setItems;
    setIndexes.reserve(indexes.size());
    setTexts.reserve(indexes.size());
    setItems.reserve(indexes.size());
    QString address;
    const auto set = [&](int Index, const QString &Text, int Item) {
        setIndexes.append(Index);
        setTexts.append(Text);
        setItems.append(Item);
        if (Index == PropertyAddress)
            address = Text;
    };
    for (qsizetype i = 0; i < indexes.size(); ++i) {
        const int index = indexes[i];
        int item = items.value(i);
        const QStringList choice = ChoiceItems(lists.value(i), item);
        const auto found = Section.Values.constFind(names.value(i).toLower());
        const QString value =
            found != Section.Values.cend() ? *found : (item == NoItem ? QString() : choice[item]);
        if (styles.value(i) != 2) {
            set(index, value, 0);
            continue;
        }
        bool matched = false;
        for (qsizetype j = 0; j < choice.size() && !matched; ++j)
            if (choice[j].compare(value, Qt::CaseInsensitive) == 0) {
                set(index, choice[j], int(j));
                matched = true;
            }
        // The server lists only the serial devices present (and the channel's own): an adapter
        // unplugged at start keeps its device, or the next save would lose it; an empty one
        // stays empty (none of the list chosen) and is saved as it stands.
        if (!matched && index == PropertyDevice)
            set(index, value, 0);
    }
    Channel.SetProperties(setIndexes, setTexts, setItems);
    return TypeI == TypeTCP ? address : QString();
}

void TContainerInterface::LoadFromIni(const TCustomIniFile &Ini, const QString &Section)
{
    LoadFromSection(ReadSection(Ini, Section));
}

void TContainerInterface::FillEditor(int Row, TEditorCombo &Combo) const
{
    const std::shared_ptr<IDCOMCustomModbus> &channel = CheckedChannel();
    QString listItems;
    int itemIndex = 0;
    int style = 0;
    channel->GetProperty(std::abs(Row), listItems, itemIndex, style);
    Combo.Style = style;
    Combo.Items = CommaTextToStrings(listItems);
    Combo.ItemIndex = itemIndex;
    Combo.Text = Combo.Items.value(itemIndex);
    if (std::abs(Row) == PropertyHost && !FUnreachableHost.isEmpty()) {
        Combo.Items = QStringList{FUnreachableHost};
        Combo.ItemIndex = 0;
        Combo.Text = FUnreachableHost;
    }
}

void TContainerInterface::ApplyEditor(int Row, const TEditorCombo &Combo)
{
    const std::shared_ptr<IDCOMCustomModbus> &channel = CheckedChannel();
    const int index = std::abs(Row);
    QString listItems;
    int itemIndex = 0;
    int style = 0;
    channel->GetProperty(index, listItems, itemIndex, style);
    if (style != 2) {
        channel->SetProperty(index, Combo.Text, 0);
        // The user's host from now on, also where the channel still stands in for it here.
        if (index == PropertyHost)
            FUnreachableHost.clear();
        return;
    }
    const QStringList items = PropertyItems(listItems);
    for (int i = 0; i < items.size(); ++i)
        if (items[i].compare(Combo.Text, Qt::CaseInsensitive) == 0) {
            channel->SetProperty(index, items[i], i);
            return;
        }
}
