#include "ContainerInterface.h"

#include "Bravel_TLB.h"
#include "ChannelKeeper.h"
#include "Portiva_TLB.h"
#include "com/ComClient.h"
#include "com/ComServer.h"
#include "vcl/CommaText.h"
#include "vcl/IniFiles.h"

#include <QDebug>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QString KeyHost = QStringLiteral("Host");
const QString KeyTypeI = QStringLiteral("TypeI");
const QString KeyType = QStringLiteral("Type");
const QString LocalHost = QStringLiteral("localhost");

// A channel that stands in here tries its host again after this many milliseconds, then after
// twice as many, and so on up to the last.
constexpr int FirstTrySpacing = 5000;
constexpr int LastTrySpacing = 300000;

// The item index of a choice that has none selected.
constexpr int NoItem = -1;

// Channel property indexes.
constexpr int PropertyHost = 1;
constexpr int PropertyType = 2;
constexpr int PropertyName = 3;
constexpr int PropertyNumber = 4;
constexpr int PropertyDevice = 5;
constexpr int PropertyAddress = 13;

constexpr int ModemType = 1;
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

// The item of the list at the channel's position without making the whole list: an empty text
// where the position is none (-1: none of the list, a serial line with no device yet); raises
// the list index error for any other position outside it.
QString ChoiceItem(const QString &ListItems, int ItemIndex)
{
    if (ItemIndex == NoItem)
        return QString();
    // The empty list text is one empty item.
    if (ListItems.isEmpty()) {
        CheckListIndex(ItemIndex, 1);
        return QString();
    }
    QString item;
    // None there: the position is outside the list, whatever its length.
    if (!CommaTextItemAt(ListItems, ItemIndex, item))
        CheckListIndex(ItemIndex, 0);
    return item;
}

} // namespace

// A channel being made in the background. The item and the waiters are the main thread's; the
// keeper's thread that makes the channel reads only the section and the account, and writes the
// results, which the hand-over reads once it has ended.
struct TContainerInterface::TPending : TChannelJob {
    TSection Section;
    QString Account;
    // The item the channel goes to; null once the item has gone.
    TContainerInterface *Item = nullptr;
    std::function<void(TContainerInterface &)> Ready;
    std::vector<TChannelWaiter> Waiters;
    // The name the channel is given, the section's; the item's may change meanwhile.
    QString Name;
    bool Started = false;
    // Set when the item goes: a channel not yet begun is not made at all (a client that reads
    // its configuration again and again would otherwise queue a host's time-out each time).
    std::atomic<bool> Gone{false};
    // What the thread made.
    std::shared_ptr<IDCOMCustomModbus> Channel;
    QString Unreachable;
    QString Error;
    TKnown Known;
    // What the item had before an editor's change of type, given back when the new channel
    // could not be had; main thread only.
    struct TPrevious {
        std::shared_ptr<IDCOMCustomModbus> Channel;
        int TypeI = -1;
        bool Remote = false;
        QString Unreachable;
        TKnown Known;
    };
    std::optional<TPrevious> Previous;

    QString Host() const override { return Section.Host; }
    bool Abandoned() const override { return Gone; }
    bool Make(bool Reach) override;
    void HandOver(bool Ended) override;
};

bool TContainerInterface::TPending::Make(bool Reach)
{
    const TComAccountScope account(Account);
    try {
        Channel = MakeChannel(Section.TypeI, Reach ? Section.Host : LocalHost, Unreachable);
        if (!Reach)
            Unreachable = Section.Host;
        ApplySection(*Channel, Section.TypeI, Section);
        Known = ReadKnown(*Channel, Section.TypeI, Unreachable);
    } catch (const std::exception &e) {
        Error = QString::fromUtf8(e.what());
        Channel.reset();
    }
    if (!Unreachable.isEmpty())
        qWarning().noquote() << "The host" << Unreachable
                             << "cannot be reached: its interface's channel stands in on this "
                                "machine";
    return Unreachable.isEmpty();
}

void TContainerInterface::TPending::HandOver(bool Ended)
{
    std::vector<TChannelWaiter> waiters = std::move(Waiters);
    TContainerInterface *item = Item;
    const QString ending = QStringLiteral(u"Kanał interfejsu \"%1\" nie powstał: program "
                                          u"kończy pracę")
                               .arg(Name);
    // A refused type leaves the interface as it was.
    if (item && !Ended && !Channel && Previous && Previous->Channel) {
        qWarning().noquote() << "The interface" << Name
                             << "keeps its channel: one of the new type could not be had:" << Error;
        item->FPending.reset();
        item->FChannel = std::move(Previous->Channel);
        item->FTypeI = Previous->TypeI;
        item->FRemote = Previous->Remote;
        item->FUnreachableHost = Previous->Unreachable;
        item->FChannelError.clear();
        item->FKnownServer = std::move(Previous->Known.Server);
        item->FKnownOptions = std::move(Previous->Known.Options);
        item->FKnownProperties = std::move(Previous->Known.Properties);
        item->FKnownValues = std::move(Previous->Known.Values);
        Previous.reset();
        // Renamed meanwhile: the channel kept learns it.
        if (Name != item->FName)
            item->SetName(item->FName);
        if (item->FRemote || !item->FUnreachableHost.isEmpty())
            item->WatchChannel();
        if (Ready)
            Ready(*item);
        for (const TChannelWaiter &waiter : waiters)
            waiter(item->FChannel, QString());
        return;
    }
    if (Previous && Previous->Channel) {
        // The old channel's pending works reach it first; its host is not waited for here.
        const std::shared_ptr<IDCOMCustomModbus> previous = std::move(Previous->Channel);
        if (!Previous->Remote || !ChannelKeeper::RunInOrder(previous, [] {}))
            ChannelKeeper::RunInBackground([previous] {});
    }
    Previous.reset();
    if (item) {
        item->FPending.reset();
        if (Ended) {
            item->FChannelError = ending;
        } else {
            item->FChannel = Channel;
            item->FUnreachableHost = Unreachable;
            item->FChannelError = Channel ? QString() : Error;
            item->FRemote = Channel && !IsLocalMachine(Channel->MachineName());
            item->FKnownServer = Known.Server;
            item->FKnownOptions = std::move(Known.Options);
            item->FKnownProperties = std::move(Known.Properties);
            item->FKnownValues = std::move(Known.Values);
            // Without channel the section read is what a save writes.
            if (!Channel) {
                item->FKnownValues = {{PropertyHost, KeyHost, IniLineText(Section.Host)},
                                      {0, KeyTypeI, QString::number(Section.TypeI)}};
                for (const auto &[key, value] : Section.Entries)
                    if (key.compare(KeyHost, Qt::CaseInsensitive) != 0 &&
                        key.compare(KeyTypeI, Qt::CaseInsensitive) != 0)
                        item->FKnownValues.push_back(
                            {key.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0
                                 ? PropertyName
                                 : -1,
                             key, value});
            }
            // Renamed while the channel was made: the channel has the section's name.
            if (Channel && Name != item->FName)
                item->SetName(item->FName);
            if (item->FRemote || !item->FUnreachableHost.isEmpty())
                item->WatchChannel();
        }
    }
    const auto answer = [&](const std::shared_ptr<IDCOMCustomModbus> &Channel,
                            const QString &Error) {
        for (const TChannelWaiter &waiter : waiters) {
            try {
                waiter(Channel, Error);
            } catch (const std::exception &e) {
                qWarning().noquote() << "A channel's waiter failed:" << e.what();
            }
        }
    };
    if (Ended) {
        answer(nullptr, ending);
        return;
    }
    if (!item) {
        answer(nullptr, SChannelUnavailable);
        return;
    }
    if (Ready)
        Ready(*item);
    answer(Channel, Channel ? QString() : Error);
}

TContainerInterface::TContainerInterface(int TypeI, const QString &Host)
{
    if (TypeI >= 0)
        CreateChannel(TypeI, Host);
}

TContainerInterface::~TContainerInterface()
{
    AbandonPending();
    ReleaseChannel();
}

void TContainerInterface::ReleaseChannel()
{
    std::shared_ptr<IDCOMCustomModbus> channel = std::move(FChannel);
    if (channel && FRemote)
        ChannelKeeper::RunInOrder(channel, [] {});
}

bool TContainerInterface::IsOnOtherHost(const QString &Host)
{
    return !IsLocalMachine(Host);
}

void TContainerInterface::SetPendingSection(const TSection &Section)
{
    AbandonPending();
    FChannel.reset();
    FUnreachableHost.clear();
    FChannelError.clear();
    FRemote = false;
    FWatch.reset();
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
    pending->Gone = true;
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
    FPending->Ready = Ready;
    FPending->Account = Account;
    FReady = std::move(Ready);
    FAccount = Account;
    ChannelKeeper::Start(FPending);
}

void TContainerInterface::WatchChannel()
{
    FWatch = std::make_shared<int>(0);
    FReadingBack = false;
    FReadAnswers = FRemote ? ChannelKeeper::HostAnswerCount(FChannel->MachineName()) : 0;
    FTrySpacing = FirstTrySpacing;
    FNextTry = QDeadlineTimer(FTrySpacing);
    FTrying = false;
    ChannelKeeper::Watch(FWatch, [this, token = std::weak_ptr<int>(FWatch)] {
        if (!FChannel || FPending)
            return;
        if (FRemote) {
            if (!ComHostConnected(FChannel->MachineName())) {
                ChannelLost();
                return;
            }
            ChannelKeeper::KeepAlive(FChannel->MachineName());
            // Settings set from outside (a client on the channel it got) are known after the
            // host's next answer: one batch a channel, none while one is under way.
            const int answers = ChannelKeeper::HostAnswerCount(FChannel->MachineName());
            if (answers != FReadAnswers && !FReadingBack) {
                FReadAnswers = answers;
                FReadingBack = true;
                ChannelKeeper::RunInOrder(FChannel, [this, token, channel = FChannel,
                                                     indexes = KnownIndexes(FTypeI),
                                                     edits = FEdits] {
                    std::optional<TPropertyBatch> batch;
                    try {
                        batch = GetPropertyBatch(*channel, indexes);
                    } catch (const std::exception &) {
                        // The connection's loss is noticed by the watch.
                    }
                    ComServer().RunInTurn([this, token, batch = std::move(batch), edits] {
                        if (token.expired() || FWatch != token.lock())
                            return;
                        FReadingBack = false;
                        if (batch && edits == FEdits)
                            NoteReadBack(*batch);
                    });
                });
            }
            // A modem's row shows whether its line is open.
            if (FTypeI == ModemType && !FReadingOpen) {
                FReadingOpen = true;
                ChannelKeeper::RunInBackground([this, token, channel = FChannel] {
                    std::optional<bool> open;
                    try {
                        open = channel->IsOpen();
                    } catch (const std::exception &) {
                        // The connection's loss is noticed by the watch.
                    }
                    ComServer().RunInTurn([this, token, open] {
                        if (token.expired() || FWatch != token.lock())
                            return;
                        FReadingOpen = false;
                        if (open)
                            FKnownOpen = *open;
                    });
                });
            }
            return;
        }
        if (FUnreachableHost.isEmpty() || FTrying || !FNextTry.hasExpired())
            return;
        FTrying = true;
        ChannelKeeper::TryHost(FUnreachableHost, [this, token](bool Answered) {
            // The item is gone, or was given another channel meanwhile.
            if (token.expired() || FWatch != token.lock())
                return;
            FTrying = false;
            if (Answered) {
                qWarning().noquote() << "The host" << FUnreachableHost
                                     << "answers again: its interface's channel is made there";
                ChannelLost();
                return;
            }
            FTrySpacing = std::min(FTrySpacing * 2, LastTrySpacing);
            FNextTry = QDeadlineTimer(FTrySpacing);
        });
    });
}

void TContainerInterface::ChannelLost()
{
    const QString host = !FUnreachableHost.isEmpty() ? FUnreachableHost
                         : FKnownServer.isEmpty()    ? FChannel->MachineName()
                                                     : FKnownServer;
    if (FUnreachableHost.isEmpty())
        qWarning().noquote() << "The connection to the host" << host
                             << "was lost: its interface's channel is made again";
    // What a stand-in here has is known from it now.
    if (!FRemote)
        try {
            FKnownValues = ReadValues(*FChannel, FTypeI, FUnreachableHost);
        } catch (const std::exception &e) {
            qWarning().noquote() << "The settings of the interface" << FName
                                 << "cannot be read, what was last known of them is kept:"
                                 << e.what();
        }
    TSection section;
    section.Host = host;
    section.TypeI = FTypeI;
    for (const TKnownValue &value : FKnownValues) {
        if (value.Index == PropertyHost || value.Index == 0)
            continue;
        const QString text = value.Index == PropertyName ? FName : value.Value;
        section.Values.insert(value.Key.toLower(), text);
        section.Entries.emplace_back(value.Key, text);
    }
    FWatch.reset();
    const std::function<void(TContainerInterface &)> ready = FReady;
    SetPendingSection(section);
    StartPendingChannel(FAccount, ready);
    // The list says that the host is being reached again.
    if (ready)
        ready(*this);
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
    return FChannel && !FRemote ? FChannel->Get_InterfaceName() : FName;
}

void TContainerInterface::SetName(const QString &Value)
{
    FName = Value;
    ++FEdits;
    if (!FChannel)
        return;
    if (!FRemote) {
        FChannel->Set_InterfaceName(Value);
        return;
    }
    // Nobody waits for the host: the channel learns its name when the host answers, after
    // what was sent to it before.
    ChannelKeeper::RunInOrder(FChannel,
                              [channel = FChannel, Value] { channel->Set_InterfaceName(Value); });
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
        if (!FRemote)
            FName = FChannel->Get_InterfaceName();
    }
    // A type the server refuses keeps the channel the interface has, with its settings.
    QString unreachable;
    std::shared_ptr<IDCOMCustomModbus> channel = MakeChannel(Value, host, unreachable);
    channel->Set_InterfaceName(FName);
    FChannel = std::move(channel);
    FTypeI = Value;
    FUnreachableHost = unreachable;
    NoteChannel();
}

void TContainerInterface::ChangeTypeI(int Value, const QString &Account,
                                      std::function<void(TContainerInterface &)> Ready)
{
    CheckNotPending();
    const QString host = FChannel ? HostName() : QString();
    if (!FRemote && !IsOnOtherHost(host)) {
        SetTypeI(Value);
        return;
    }
    if (FChannel && FTypeI == Value)
        return;
    if (FChannel && !FRemote)
        FName = FChannel->Get_InterfaceName();
    TSection section;
    section.Host = host;
    section.TypeI = Value;
    section.Values.insert(QStringLiteral("name"), FName);
    section.Entries.emplace_back(QStringLiteral("Name"), IniLineText(FName));
    TPending::TPrevious previous;
    previous.Channel = std::move(FChannel);
    previous.TypeI = FTypeI;
    previous.Remote = FRemote;
    previous.Unreachable = FUnreachableHost;
    previous.Known = {std::move(FKnownServer), std::move(FKnownOptions), std::move(FKnownValues),
                      std::move(FKnownProperties)};
    SetPendingSection(section);
    FPending->Previous = std::move(previous);
    ++FEdits;
    StartPendingChannel(Account, std::move(Ready));
}

QList<int> TContainerInterface::KnownIndexes(int TypeI)
{
    // What the editor shows, every setting of the type and the common ones, in the one batch
    // that gives the section's values too.
    QList<int> indexes{PropertyHost, PropertyType, PropertyName, PropertyNumber};
    for (const int index : TypeProperties(TypeI))
        indexes.append(index);
    return indexes;
}

void TContainerInterface::NoteReadBack(const TPropertyBatch &Batch)
{
    std::vector<TKnownValue> values;
    try {
        values = ValuesOf(Batch, FTypeI, FUnreachableHost);
    } catch (const std::exception &e) {
        qWarning().noquote() << "The settings of the interface" << FName
                             << "read back are not taken:" << e.what();
        return;
    }
    for (qsizetype i = 0; i < Batch.Indexes.size(); ++i) {
        const int index = Batch.Indexes[i];
        TKnownProperty &known = FKnownProperties[index];
        known.ListItems = Batch.Lists.value(i);
        known.ItemIndex = Batch.Items.value(i);
        known.Style = Batch.Styles.value(i);
        // The name and the host as the channel has them, no longer as they were given.
        if (index == PropertyName || index == PropertyHost) {
            const QStringList items = PropertyItems(known.ListItems);
            const QString value = items.value(known.ItemIndex);
            if (index == PropertyName)
                FName = value;
            else
                FKnownServer = value;
        }
    }
    FKnownValues = std::move(values);
}

void TContainerInterface::NoteChannel()
{
    FWatch.reset();
    FRemote = FChannel && !IsLocalMachine(FChannel->MachineName());
    FKnownServer.clear();
    FKnownOptions.clear();
    FKnownProperties.clear();
    FKnownValues.clear();
    if (!FRemote)
        return;
    FName = FChannel->Get_InterfaceName();
    TKnown known = ReadKnown(*FChannel, FTypeI, FUnreachableHost);
    FKnownServer = std::move(known.Server);
    FKnownOptions = std::move(known.Options);
    FKnownProperties = std::move(known.Properties);
    FKnownValues = std::move(known.Values);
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
    NoteChannel();
}

QString TContainerInterface::HostName() const
{
    if (FPending)
        return FPending->Section.Host;
    if (!FUnreachableHost.isEmpty())
        return FUnreachableHost;
    if (FRemote)
        return FKnownServer;
    return FChannel ? FChannel->Get_ServerName() : QString();
}

bool TContainerInterface::ChannelIsOpen() const
{
    if (FRemote)
        return FKnownOpen;
    return FChannel && FChannel->IsOpen();
}

std::vector<TContainerInterface::TOption> TContainerInterface::ChannelOptions() const
{
    if (FRemote)
        return FKnownOptions;
    if (!FChannel)
        return {};
    return ReadOptions(*FChannel);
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
    FKnownValues = ReadValues(*channel, FTypeI, FUnreachableHost);
    return KnownSection();
}

std::vector<std::pair<QString, QString>> TContainerInterface::KnownSection() const
{
    std::vector<std::pair<QString, QString>> values;
    values.reserve(FKnownValues.size());
    for (const TKnownValue &value : FKnownValues)
        values.emplace_back(value.Key, FRemote && value.Index == PropertyName ? IniLineText(FName)
                                                                              : value.Value);
    return values;
}

std::vector<std::pair<QString, QString>> TContainerInterface::SavedSectionValues() const
{
    if (FPending || FRemote)
        return FPending ? SectionValues() : KnownSection();
    // An interface that never had a channel has nothing to save.
    if (!FChannel && FKnownValues.empty())
        return SectionValues();
    if (!FChannel)
        return KnownSection();
    try {
        return SectionValues();
    } catch (const std::exception &e) {
        qWarning().noquote() << "The settings of the interface" << FName
                             << "cannot be read, what was last known of them is saved:" << e.what();
    }
    if (!FKnownValues.empty())
        return KnownSection();
    return {{KeyHost, IniLineText(FUnreachableHost.isEmpty() ? LocalHost : FUnreachableHost)},
            {KeyTypeI, QString::number(FTypeI)},
            {QStringLiteral("Name"), IniLineText(FName)}};
}

TContainerInterface::TKnown TContainerInterface::ReadKnown(IDCOMCustomModbus &Channel, int TypeI,
                                                           const QString &Unreachable)
{
    // One batch for the editor's rows and the section's values: a round trip to the host less.
    const TPropertyBatch batch = GetPropertyBatch(Channel, KnownIndexes(TypeI));
    TKnown known;
    known.Values = ValuesOf(batch, TypeI, Unreachable);
    for (const TKnownValue &value : known.Values)
        if (value.Index == PropertyHost)
            known.Server = value.Value;
    known.Options = ReadOptions(Channel);
    for (qsizetype i = 0; i < batch.Indexes.size(); ++i)
        known.Properties.insert(batch.Indexes[i],
                                {batch.Lists.value(i), batch.Items.value(i), batch.Styles.value(i),
                                 Channel.GetPropertyDescription(batch.Indexes[i])});
    return known;
}

void TContainerInterface::GetProperty(int Index, QString &ListItems, int &ItemIndex,
                                      int &Style) const
{
    const std::shared_ptr<IDCOMCustomModbus> &channel = CheckedChannel();
    if (!FRemote) {
        channel->GetProperty(Index, ListItems, ItemIndex, Style);
        return;
    }
    const auto found = FKnownProperties.constFind(Index);
    if (found == FKnownProperties.cend())
        throw Exception(SChannelUnavailable);
    ListItems = found->ListItems;
    ItemIndex = found->ItemIndex;
    Style = found->Style;
}

QString TContainerInterface::PropertyDescription(int Index) const
{
    const std::shared_ptr<IDCOMCustomModbus> &channel = CheckedChannel();
    if (!FRemote)
        return channel->GetPropertyDescription(Index);
    return FKnownProperties.value(Index).Description;
}

void TContainerInterface::SetChannelProperty(int Index, const QString &Text, int ItemIndex)
{
    const std::shared_ptr<IDCOMCustomModbus> &channel = CheckedChannel();
    if (!FRemote) {
        channel->SetProperty(Index, Text, ItemIndex);
        return;
    }
    auto found = FKnownProperties.find(Index);
    if (found != FKnownProperties.end()) {
        if (found->Style == 2) {
            found->ItemIndex = ItemIndex;
        } else {
            // An edit field's list holds its value where its position says.
            QStringList items = PropertyItems(found->ListItems);
            if (found->ItemIndex < 0 || found->ItemIndex >= items.size())
                found->ItemIndex = 0;
            if (items.isEmpty())
                items.append(QString());
            items[found->ItemIndex] = Text;
            found->ListItems = StringsToCommaText(items);
        }
    }
    ++FEdits;
    ChannelKeeper::RunInOrder(channel, [channel, Index, Text, ItemIndex] {
        channel->SetProperty(Index, Text, ItemIndex);
    });
}

std::vector<TContainerInterface::TOption>
TContainerInterface::ReadOptions(IDCOMCustomModbus &Channel)
{
    std::vector<TOption> options;
    const int count = Channel.OptionCount();
    options.reserve(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        TOption option;
        Channel.OptionProperty(i, option.Text, option.Powers, option.Level, option.Tag,
                               option.Mode);
        options.push_back(std::move(option));
    }
    return options;
}

std::vector<TContainerInterface::TKnownValue>
TContainerInterface::ReadValues(IDCOMCustomModbus &Channel, int TypeI, const QString &Unreachable)
{
    QList<int> indexes{PropertyHost, PropertyType, PropertyName};
    for (const int index : TypeProperties(TypeI))
        indexes.append(index);
    return ValuesOf(GetPropertyBatch(Channel, std::move(indexes)), TypeI, Unreachable);
}

std::vector<TContainerInterface::TKnownValue>
TContainerInterface::ValuesOf(const TPropertyBatch &Batch, int TypeI, const QString &Unreachable)
{
    std::vector<TKnownValue> values;
    values.reserve(std::size_t(Batch.Indexes.size()) + 1);
    for (qsizetype i = 0; i < Batch.Indexes.size(); ++i) {
        const int index = Batch.Indexes[i];
        // The interface's number is the editor's alone; a section does not store it.
        if (index == PropertyNumber)
            continue;
        QString value = ChoiceItem(Batch.Lists.value(i), Batch.Items.value(i));
        if (index == PropertyHost && !Unreachable.isEmpty())
            value = Unreachable;
        values.push_back({index, Batch.Names.value(i), IniLineText(value)});
        if (index == PropertyHost)
            values.push_back({0, KeyTypeI, QString::number(TypeI)});
    }
    return values;
}

TContainerInterface::TPropertyBatch
TContainerInterface::GetPropertyBatch(IDCOMCustomModbus &Channel, QList<int> Indexes)
{
    TPropertyBatch batch;
    batch.Indexes = std::move(Indexes);
    Channel.GetProperties(batch.Indexes, batch.Names, batch.Lists, batch.Items, batch.Styles);
    return batch;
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
    result.Entries.reserve(std::size_t(keys.size()));
    for (const QString &key : std::as_const(keys)) {
        const QString folded = key.toLower();
        if (!result.Values.contains(folded)) {
            const QString value = IniReadText(Ini.ReadString(Section, key, QString()));
            // A key of a section's header form once its value's control characters are blanks
            // ("[a=b]" and a control character after it) is what a save cannot put down: the
            // line would read back as a section of its own. It is no setting of the channel.
            if (TCustomIniFile::ReadsAsHeader(key, value))
                continue;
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
    const QString address = ApplySection(*FChannel, FTypeI, Section);
    if (FRemote)
        NoteChannel();
    return address;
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
        const auto found = Section.Values.constFind(names.value(i).toLower());
        // An edit field needs its own value alone, a choice its whole list.
        // The channel's own choice only stands in for a value the section lacks.
        const bool given = found != Section.Values.cend();
        if (styles.value(i) != 2) {
            set(index, given ? *found : ChoiceItem(lists.value(i), item), 0);
            continue;
        }
        // The list is searched in place rather than made: a channel's choices are many
        // (every baud rate) and only the one chosen is kept.
        const QString list = lists.value(i);
        const QString value = given ? *found : ChoiceItem(list, item);
        bool matched = false;
        if (list.isEmpty()) {
            // The empty list text is one empty item.
            matched = value.isEmpty();
            if (matched)
                set(index, QString(), 0);
        } else {
            QString spelled;
            const qsizetype at = CommaTextIndexOf(list, value, spelled);
            matched = at >= 0;
            if (matched)
                set(index, spelled, int(at));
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
    QString listItems;
    int itemIndex = 0;
    int style = 0;
    GetProperty(std::abs(Row), listItems, itemIndex, style);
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
    const int index = std::abs(Row);
    QString listItems;
    int itemIndex = 0;
    int style = 0;
    GetProperty(index, listItems, itemIndex, style);
    // What a save of a channel on another host writes follows what was set.
    const auto known = [&](const QString &Text) {
        for (TKnownValue &value : FKnownValues)
            if (value.Index == index)
                value.Value = IniLineText(Text);
        if (index == PropertyHost && FRemote)
            FKnownServer = Text;
    };
    if (style != 2) {
        SetChannelProperty(index, Combo.Text, 0);
        known(Combo.Text);
        // The user's host from now on, also where the channel still stands in for it here.
        if (index == PropertyHost)
            FUnreachableHost.clear();
        return;
    }
    const QStringList items = PropertyItems(listItems);
    for (int i = 0; i < items.size(); ++i)
        if (items[i].compare(Combo.Text, Qt::CaseInsensitive) == 0) {
            SetChannelProperty(index, items[i], i);
            known(items[i]);
            return;
        }
}
