/*
 * Keeps the settings of one device and, on demand, the library object that stands for it. The
 * fields hold the settings while no object exists; creating one copies them in, and from then on
 * the getters ask the object while the setters write to both. A change of device code drops the
 * object, so that the next request builds one of the new type from the fields. Loading, saving and
 * the row editor go through these same getters and setters, and so work with or without an object.
 */
#include "ContainerDevice.h"

#include "Bravel_TLB.h"
#include "Maldren_TLB.h"
#include "Pennac_TLB.h"
#include "desktop/ApplicationWindow.h"
#include "vcl/IniFiles.h"
#include "vcl/NumberText.h"

#include <QDebug>
#include <QUuid>

namespace {

// These texts are the file's format: with one changed, values saved under the old key count as
// absent, and loading keeps what the item already holds.
const QString KeyGUID = QStringLiteral("GUID");
const QString KeyName = QStringLiteral("Name");
const QString KeyDescription = QStringLiteral("Description");
const QString KeyDeviceID = QStringLiteral("DeviceID");
const QString KeyDeviceCode = QStringLiteral("DeviceCode");
const QString KeyModbusAddress = QStringLiteral("ModbusAddress");
const QString KeyOffline = QStringLiteral("Offline");

// The protection concentrator serves the other relays' communication; taking it off line
// would cut them all off.
constexpr int ConcentratorCode = 240;

// Whatever std::exception the creation raises is replaced by the one message about missing
// libraries; the first error's own text is not passed on.
std::shared_ptr<IBravelIntf> DeviceLibraryServer()
{
    try {
        return CoBravelIntf::Create();
    } catch (const std::exception &) {
        throw Exception(SDeviceLibrariesMissing);
    }
}

std::shared_ptr<IDeviceType> DeviceTypeList()
{
    try {
        return CoDeviceType::Create();
    } catch (const std::exception &) {
        throw Exception(SDeviceLibrariesMissing);
    }
}

// Throws before the caller reaches its setter, so a mistyped number leaves the device as it was.
// The message quotes at most 64 characters of the text.
int EditorInteger(const QString &Text)
{
    int value = 0;
    if (!TryStrToInt(Text, value))
        throw EConvertError(
            QStringLiteral(u"'%1' nie jest poprawną liczbą całkowitą").arg(Text.left(64)));
    return value;
}

} // namespace

bool IsGUIDText(const QString &Text)
{
    // "{" 8-4-4-4-12 hexadecimal digits "}", checked in place: this runs for every device
    // a configuration reads.
    constexpr qsizetype Length = 38;
    // The length is tested first, so front() and back() are never called on an empty text.
    if (Text.size() != Length || Text.front() != u'{' || Text.back() != u'}')
        return false;
    for (qsizetype i = 1; i < Length - 1; ++i) {
        const char16_t c = Text[i].unicode();
        // Index 0 is the brace, so the first eight digits take 1 to 8 and the first dash falls on
        // 9; groups of four then put the others on 14, 19 and 24, and the last twelve digits end
        // at 36, before the closing brace at 37.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const bool hex =
            (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex)
            return false;
    }
    return true;
}

// A new item has a GUID of its own at once, in the braced form IsGUIDText accepts, so it can be
// told apart even if loading brings none. No device object is made here.
TContainerDevice::TContainerDevice(int DeviceCode, std::weak_ptr<IGetRefCommIntf> Owner)
    : FOwner(std::move(Owner)), FGUID(QUuid::createUuid().toString(QUuid::WithBraces).toUpper()),
      FDeviceCode(DeviceCode)
{}

TContainerDevice::~TContainerDevice()
{
    // An exception leaving a destructor would end the program.
    try {
        SetActive(false);
    } catch (const std::exception &error) {
        // The object is let go all the same; a device library that fails its detach cannot
        // stop the configuration from being freed.
        qWarning().noquote() << "Device object failed to detach:" << error.what();
    }
}

QString TContainerDevice::GUID() const
{
    return FDeviceObject ? FDeviceObject->Get_GUID() : FGUID;
}

void TContainerDevice::SetGUID(const QString &Value)
{
    // The field is set before the object is asked, so it has the new value even when the object's
    // put throws. An empty GUID clears the field but is not passed on: a live object keeps its
    // own.
    FGUID = Value;
    if (FDeviceObject && !Value.isEmpty())
        FDeviceObject->Set_GUID(Value);
}

int TContainerDevice::DeviceCode() const
{
    return FDeviceObject ? FDeviceObject->Get_DeviceCode() : FDeviceCode;
}

void TContainerDevice::SetDeviceCode(int Value)
{
    // Setting the same code again keeps the live object; a different one lets it go, since an
    // object belongs to the code it was created with.
    if (Value == DeviceCode())
        return;
    FDeviceObject.reset();
    FDeviceCode = Value;
}

QString TContainerDevice::Name() const
{
    return FDeviceObject ? FDeviceObject->Get_Name() : FName;
}

void TContainerDevice::SetName(const QString &Value)
{
    FName = Value;
    if (FDeviceObject)
        FDeviceObject->Set_Name(Value);
}

QString TContainerDevice::Description() const
{
    return FDeviceObject ? FDeviceObject->Get_Description() : FDescription;
}

void TContainerDevice::SetDescription(const QString &Value)
{
    FDescription = Value;
    if (FDeviceObject)
        FDeviceObject->Set_Description(Value);
}

QString TContainerDevice::DeviceID() const
{
    return FDeviceObject ? FDeviceObject->Get_DeviceID() : FDeviceID;
}

void TContainerDevice::SetDeviceID(const QString &Value)
{
    FDeviceID = Value;
    if (FDeviceObject)
        FDeviceObject->Set_DeviceID(Value);
}

int TContainerDevice::ModbusAddress() const
{
    return FDeviceObject ? FDeviceObject->Get_ModbusAddress() : FModbusAddress;
}

void TContainerDevice::SetModbusAddress(int Value)
{
    FModbusAddress = Value;
    if (FDeviceObject)
        FDeviceObject->Set_ModbusAddress(Value);
}

void TContainerDevice::SetRegistrySoftKey(const QString &Value)
{
    FRegistrySoftKey = Value;
    if (FDeviceObject)
        FDeviceObject->Set_RegistrySoftKey(Value);
}

QString TContainerDevice::TypeName() const
{
    return DeviceTypeList()->GetName(DeviceCode());
}

void TContainerDevice::CreateDeviceObject()
{
    // The cast gives null when the library returns nothing or an object without ICustomDevice; the
    // item then stays without one, and the next request tries again.
    std::shared_ptr<ICustomDevice> object =
        std::dynamic_pointer_cast<ICustomDevice>(DeviceLibraryServer()->CreateDevice(FDeviceCode));
    if (!object)
        return;
    object->Set_AppHandle(int(ApplicationHandle()));
    object->Set_AppTitle(ApplicationTitle());
    object->Set_RegistrySoftKey(FRegistrySoftKey);
    // With no GUID in the field, the object keeps whatever it has by itself.
    if (!FGUID.isEmpty())
        object->Set_GUID(FGUID);
    object->Set_Name(FName);
    object->Set_Description(FDescription);
    object->Set_DeviceID(FDeviceID);
    object->Set_ModbusAddress(FModbusAddress);
    // The owner is held weakly, so a device does not keep it alive; once it is gone, the parent
    // passed is null.
    object->SetParent(FOwner.lock());
    // Kept only once it holds everything: a failed put leaves no half-made object behind.
    FDeviceObject = std::move(object);
}

// Creates the object on first use. Callers must expect null as well as an exception when the
// libraries are missing.
std::shared_ptr<ICustomDevice> TContainerDevice::GetDeviceObject()
{
    if (!FDeviceObject)
        CreateDeviceObject();
    return FDeviceObject;
}

void TContainerDevice::SetActive(bool Value)
{
    if (Value) {
        if (!FDeviceObject)
            CreateDeviceObject();
        return;
    }
    if (!FDeviceObject)
        return;
    // Let go whatever the detach answers.
    const std::shared_ptr<ICustomDevice> object = std::move(FDeviceObject);
    FDeviceObject.reset();
    // The member is already empty here, so if this throws, the item counts as inactive and the
    // local pointer still releases its hold.
    object->SetParent(nullptr);
}

void TContainerDevice::LoadFromIni(const TCustomIniFile &Ini, const QString &Section)
{
    // Read first: a changed code drops the old object, so the values below go to the fields and
    // not into an object about to be replaced. Each read takes the current value as its default,
    // so a missing key changes nothing.
    SetDeviceCode(Ini.ReadInteger(Section, KeyDeviceCode, DeviceCode()));
    // The GUID names the device's registry key "<product key>\DeviceSettings\<GUID>" and tells
    // devices apart: a text of another form (a "\" reaching other keys, an empty one shared
    // by several devices) keeps the GUID the item has.
    const QString guid = Ini.ReadString(Section, KeyGUID, GUID());
    if (IsGUIDText(guid))
        SetGUID(guid);
    SetDeviceID(Ini.ReadString(Section, KeyDeviceID, DeviceID()));
    SetName(Ini.ReadString(Section, KeyName, Name()));
    SetDescription(Ini.ReadString(Section, KeyDescription, Description()));
    // Keeps the address within 0 to 255: 256 in the file becomes 0, and -1 becomes 255.
    SetModbusAddress(Ini.ReadInteger(Section, KeyModbusAddress, ModbusAddress()) & 0xFF);
    SetOffline(Ini.ReadBool(Section, KeyOffline, Offline()));
    // Tested after the code and the flag are both read, so a section that has code 240 and is
    // marked off line still loads as on line.
    if (DeviceCode() == ConcentratorCode)
        SetOffline(false);
}

void TContainerDevice::SaveToIni(TCustomIniFile &Ini, const QString &Section) const
{
    // Everything read before the section goes, so that a failing device object leaves the
    // section as it was.
    const QString guid = GUID();
    const QString name = Name();
    const QString description = Description();
    const QString deviceID = DeviceID();
    const int deviceCode = DeviceCode();
    const int modbusAddress = ModbusAddress();
    // Erasing also removes keys that are not written again below.
    Ini.EraseSection(Section);
    Ini.WriteString(Section, KeyGUID, IniLineText(guid));
    Ini.WriteString(Section, KeyName, IniLineText(name));
    Ini.WriteString(Section, KeyDescription, IniLineText(description));
    Ini.WriteString(Section, KeyDeviceID, IniLineText(deviceID));
    Ini.WriteInteger(Section, KeyDeviceCode, deviceCode);
    Ini.WriteInteger(Section, KeyModbusAddress, modbusAddress);
    Ini.WriteBool(Section, KeyOffline, Offline());
}

void TContainerDevice::FillEditor(int Row, TEditorCombo &Combo) const
{
    // Bit 7 of the row is ignored, so 130 is treated as 2. The row numbers must match those in
    // ApplyEditor, which takes back what is filled in here.
    switch (Row & 0x7F) {
    case 2:
        FillEditField(Combo, Name().trimmed());
        break;
    case 3:
        FillEditField(Combo, QString::number(DeviceCode()));
        break;
    case 4: {
        const std::shared_ptr<IDeviceType> types = DeviceTypeList();
        Combo.Style = 2;
        Combo.Items.clear();
        const int count = types->GetCount();
        for (int i = 0; i < count; ++i)
            Combo.Items.append(types->GetNameByIndex(i));
        Combo.ItemIndex = types->GetIndex(DeviceCode());
        // An index outside the list, such as -1, gives an empty text here.
        Combo.Text = Combo.Items.value(Combo.ItemIndex);
        break;
    }
    case 5:
        FillEditField(Combo, Description().trimmed());
        break;
    case 6:
        FillEditField(Combo, QString::number(ModbusAddress()));
        break;
    case 7:
        FillEditField(Combo, DeviceID().trimmed());
        break;
    default:
        break;
    }
}

void TContainerDevice::ApplyEditor(int Row, const TEditorCombo &Combo)
{
    switch (Row & 0x7F) {
    case 2:
        SetName(Combo.Text.trimmed());
        break;
    case 3:
        SetDeviceCode(EditorInteger(Combo.Text));
        break;
    case 4:
        // The choice is taken by its position in the list FillEditor built, not by the text shown.
        SetDeviceCode(DeviceTypeList()->GetCode(Combo.ItemIndex));
        break;
    case 5:
        SetDescription(Combo.Text.trimmed());
        break;
    case 6: {
        // The file keeps only the low 8 bits of an address: a typed 300 would come back as
        // 44, another relay's address.
        const int address = EditorInteger(Combo.Text);
        if (address < 0 || address > 255)
            throw EConvertError(
                QStringLiteral(u"Adres w sieci Modbus %1 spoza zakresu 0..255").arg(address));
        SetModbusAddress(address);
        break;
    }
    case 7:
        SetDeviceID(Combo.Text.trimmed());
        break;
    default:
        break;
    }
}
