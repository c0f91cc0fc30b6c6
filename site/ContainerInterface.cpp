#include "ContainerInterface.h"

#include "Bravel_TLB.h"
#include "Portiva_TLB.h"
#include "vcl/CommaText.h"
#include "vcl/IniFiles.h"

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

} // namespace

TContainerInterface::TContainerInterface(int TypeI, const QString &Host)
{
    if (TypeI >= 0)
        CreateChannel(TypeI, Host);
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
    if (!FChannel)
        throw Exception(SChannelUnavailable);
    return FChannel;
}

int TContainerInterface::TypeI() const
{
    return CheckedChannel()->Get_TypeInterface();
}

void TContainerInterface::SetTypeI(int Value)
{
    QString host;
    if (FChannel) {
        if (FChannel->Get_TypeInterface() == Value)
            return;
        host = HostName();
        FName = FChannel->Get_InterfaceName();
    }
    // A type the server refuses keeps the channel the interface has, with its settings.
    QString unreachable;
    std::shared_ptr<IDCOMCustomModbus> channel = MakeChannel(Value, host, unreachable);
    channel->Set_InterfaceName(FName);
    FChannel = std::move(channel);
    FUnreachableHost = unreachable;
}

void TContainerInterface::CreateChannel(int TypeI, const QString &Host)
{
    FChannel.reset();
    FUnreachableHost.clear();
    FChannel = MakeChannel(TypeI, Host, FUnreachableHost);
}

QString TContainerInterface::HostName() const
{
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

QStringList TContainerInterface::PropertyChoice(int Index, int &ItemIndex, int &Style) const
{
    QString listItems;
    ItemIndex = 0;
    Style = 0;
    FChannel->GetProperty(Index, listItems, ItemIndex, Style);
    const QStringList items = PropertyItems(listItems);
    // No item: the channel's value is none of its list (a serial line with no device yet).
    if (ItemIndex != NoItem)
        CheckListIndex(ItemIndex, int(items.size()));
    return items;
}

QString TContainerInterface::PropertyValue(int Index) const
{
    int itemIndex = 0;
    int style = 0;
    const QStringList items = PropertyChoice(Index, itemIndex, style);
    if (Index == PropertyHost && !FUnreachableHost.isEmpty())
        return FUnreachableHost;
    return itemIndex == NoItem ? QString() : items[itemIndex];
}

std::pair<QString, QString> TContainerInterface::SaveProperty(int Index) const
{
    return {FChannel->GetPropertyName(Index), IniLineText(PropertyValue(Index))};
}

void TContainerInterface::SaveToIni(TCustomIniFile &Ini, const QString &Section) const
{
    CheckedChannel();
    // Every value is read before the section goes, so that a channel that fails leaves the
    // section as it was.
    const int type = FChannel->Get_TypeInterface();
    std::vector<std::pair<QString, QString>> values;
    values.push_back(SaveProperty(PropertyHost));
    values.emplace_back(KeyTypeI, QString::number(type));
    values.push_back(SaveProperty(PropertyType));
    values.push_back(SaveProperty(PropertyName));
    for (const int index : TypeProperties(type))
        values.push_back(SaveProperty(index));
    Ini.EraseSection(Section);
    for (const auto &[key, value] : values)
        Ini.WriteString(Section, key, value);
}

void TContainerInterface::LoadProperty(const TCustomIniFile &Ini, const QString &Section, int Index)
{
    int itemIndex = 0;
    int style = 0;
    const QStringList items = PropertyChoice(Index, itemIndex, style);
    const QString value = Ini.ReadString(Section, FChannel->GetPropertyName(Index),
                                         itemIndex == NoItem ? QString() : items[itemIndex]);
    if (style != 2) {
        FChannel->SetProperty(Index, value, 0);
        return;
    }
    for (int i = 0; i < items.size(); ++i)
        if (items[i].compare(value, Qt::CaseInsensitive) == 0) {
            FChannel->SetProperty(Index, items[i], i);
            return;
        }
    // The server lists only the serial devices present (and the channel's own): an adapter
    // unplugged at start keeps its device, or the next save would lose it; an empty one stays
    // empty (none of the list chosen) and is saved as it stands.
    if (Index == PropertyDevice)
        FChannel->SetProperty(Index, value, 0);
}

void TContainerInterface::LoadFromIni(const TCustomIniFile &Ini, const QString &Section)
{
    FChannel.reset();
    const QString host = Ini.ReadString(Section, KeyHost, LocalHost);
    const int legacyType = LegacyTypeIndex(Ini.ReadString(Section, KeyType, QString()));
    const int type = Ini.ValueExists(Section, KeyTypeI)
                         ? Ini.ReadInteger(Section, KeyTypeI, legacyType)
                         : legacyType;
    CreateChannel(type, host);
    LoadProperty(Ini, Section, PropertyName);
    for (const int index : TypeProperties(FChannel->Get_TypeInterface()))
        LoadProperty(Ini, Section, index);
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
