#pragma once
// What the configuration editor asks of the relays themselves: who they are (identification,
// also from an identification file), the writing of the names back into them, and the
// rebuilding of a concentrator's interface from the addresses it serves. Widget-free: the
// editor finds the elements from its tree and passes them here, together with what it must do
// once entries changed (rebuild the tree, offer undo). Boxes and prompts go to the dialog
// server, the wait form is the program's.
//
// Every relay access goes through TGetSetObject to the channel of the interface, with the
// application title as source, the device's ModbusAddress and 3 attempts; a failure raises
// EModbusError, or EAbort for a server failure without code.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

class IDeviceType;
class TContainerDevice;
class TContainerInterface;
class TContainerNet;
class TContainerSite;

// Device codes that select how a device is identified and protected.
constexpr int dcRegisterIdent = 80;
constexpr int dcTextAccessCodeFirst = 128;
constexpr int dcTextAccessCodeLast = 130;
constexpr int dcNamedType = 160;
constexpr int dcConcentrator = 240;

// Object idents the identification uses.
constexpr int oiDeviceCode = 1;
constexpr int oiAccessCode = 3;
constexpr int oiAccessCodeText = 5;
constexpr int oiDeviceList = 51;
constexpr int oiIdentDeviceID = 1280;
constexpr int oiIdentName = 1281;
constexpr int oiIdentDescription = 1282;
constexpr int oiIdentLocation = 1283;
constexpr int oiIdentTypeName = 1284;
constexpr std::uint16_t oiIdentificationFile = 0x1096;

// Record tags of the identification file.
constexpr std::uint16_t tagIdentName = 0xCF00;
constexpr std::uint16_t tagIdentDeviceID = 0xCF01;
constexpr std::uint16_t tagIdentTypeName = 0xCF03;
constexpr std::uint16_t tagIdentDescription = 0xCF04;
constexpr std::uint16_t tagIdentLocation = 0xCF05;

// A file header announcing more data than this is refused: no relay file is near it, and a
// relay's 32-bit size could otherwise exhaust memory or wrap the size with the header.
constexpr std::uint32_t MaxDownloadDataSize = 1024 * 1024;

// The registry value (under the configuration's RegistrySoftKey, the user's hive first, then
// the machine's) that holds the access number of the register devices, which have none of
// their own. Without it they cannot be written.
inline const QString IdentAccessCodeValue = QStringLiteral("IdentAccessCode");

// The 32-byte address bitmap of a concentrator: address n is bit (n mod 32) of the
// little-endian 32-bit word n div 32. An address outside 0 to 255 raises ERangeError.
bool TestAddressBit(std::span<const std::uint8_t, 32> Bitmap, int Address);
void SetAddressBit(std::span<std::uint8_t, 32> Bitmap, int Address, bool On);
// Exchanges the two bytes of each of Count 16-bit words.
void SwapWordBytes(std::uint8_t *Data, int Count);

class TDeviceIdentification {
public:
    explicit TDeviceIdentification(TContainerNet &Net);
    ~TDeviceIdentification();
    TDeviceIdentification(const TDeviceIdentification &) = delete;
    TDeviceIdentification &operator=(const TDeviceIdentification &) = delete;

    // The source name the server logs the requests under; the application title by default.
    QString SourceName() const { return FSourceName; }
    void SetSourceName(const QString &Value) { FSourceName = Value; }

    // The editor's commands, with the elements its tree chose (null for none). Changed is what
    // the editor does after entries may have changed. A failure shows the program's error box,
    // a silent abort nothing.
    // "Nie zaznaczono żadnego elementu" with the form's caption.
    static void ShowNothingSelected(const QString &Caption);
    void TestConnect(TContainerSite *Site, TContainerDevice *Device, TContainerInterface *Interface,
                     const std::function<void()> &Changed);
    void SaveIdentificationCommand(TContainerSite *Site, TContainerDevice *Device,
                                   TContainerInterface *Interface);
    // Device is the device of the focused row; only a concentrator is configured, Changed
    // runs for every device.
    void AutoConfigCommand(TContainerSite *Site, TContainerDevice *Device,
                           TContainerInterface *Interface, const std::function<void()> &Changed);

    // Relay access. Ident 1 reads the device code (ReadDeviceCode) into the first two bytes,
    // little-endian, Size 2.
    void ReadObject(TContainerInterface *Interface, TContainerDevice *Device,
                    std::span<std::uint8_t> Buffer, int Ident, int &Size);
    void WriteObject(TContainerInterface *Interface, TContainerDevice *Device,
                     std::span<std::uint8_t> Buffer, int Ident, int &Size);
    // Function 3: Size becomes the byte count, the registers' bytes exchanged, into Buffer.
    // A reply whose byte count is not 2 * Count, or is more than it or Buffer holds, raises
    // the data-length error.
    void ReadRegisters(TContainerInterface *Interface, TContainerDevice *Device,
                       std::uint16_t Start, std::uint16_t Count, std::span<std::uint8_t> Buffer,
                       int &Size);
    // Function 16 with the Size bytes of Buffer, each register's bytes exchanged; Size
    // becomes Size + 5. A Size above 251 is refused before anything is sent.
    void WriteRegisters(TContainerInterface *Interface, TContainerDevice *Device,
                        std::uint16_t Start, std::uint16_t Count,
                        std::span<const std::uint8_t> Buffer, int &Size);
    int ReadDeviceCode(TContainerInterface *Interface, TContainerDevice *Device);

    // The whole file object Ident: the 32-byte header, then the data; Size = DataSize + 32.
    // Buffer is emptied first and stays empty when it raises.
    bool DownloadFile(TContainerInterface *Interface, TContainerDevice *Device, std::uint16_t Ident,
                      QByteArray &Buffer, int &Size);
    void ReadIdentificationFile(TContainerInterface *Interface, TContainerDevice *Device,
                                QString &TypeName, QString &DeviceID, QString &Name,
                                QString &Description, QString &Location);

    // One link: the code and by it the strings into the device entry, one row into List when
    // given. False after a Modbus failure of the code read or the file.
    bool IdentifyDevice(QStringList *List, TContainerInterface *Interface,
                        TContainerDevice *Device);
    // Every link matching the given elements, then the list box.
    void TestConnections(TContainerSite *Site, TContainerDevice *Device,
                         TContainerInterface *Interface);

    void SaveIdentification(TContainerSite *Site, TContainerDevice *Device,
                            TContainerInterface *Interface);
    void SaveDeviceIdentification(QStringList &List, TContainerSite *Site,
                                  TContainerInterface *Interface, TContainerDevice *Device);
    // The remember choice of the running write: it holds only for the number proved.
    bool Remember() const { return FRemember; }

    // Reached becomes true once the concentrator answered: from then on the configuration may
    // have changed, also when it raises.
    void AutoConfigure(TContainerSite *Site, TContainerDevice *Concentrator,
                       TContainerInterface *Interface, bool &Reached);

private:
    void Check(TContainerInterface *Interface, TContainerDevice *Device, std::uint32_t Result);
    QString ReadObjectText(TContainerInterface *Interface, TContainerDevice *Device, int Ident);
    QString ReadRegisterText(TContainerInterface *Interface, TContainerDevice *Device,
                             std::uint16_t Start);
    // The number the device is protected with; none for a register device without the
    // setting.
    std::optional<std::uint32_t> ExpectedNumber(TContainerInterface *Interface,
                                                TContainerDevice *Device);
    TContainerSite *SiteNamed(const QString &Name);
    IDeviceType &DeviceTypes();
    void SetWait(bool On);
    // Hides the wait form on the way out when it is still shown.
    struct TWaitScope {
        explicit TWaitScope(TDeviceIdentification &Owner) : FOwner(Owner) {}
        ~TWaitScope();
        TDeviceIdentification &FOwner;
    };

    TContainerNet &FNet;
    QString FSourceName;
    std::shared_ptr<IDeviceType> FDeviceTypes;
    bool FRemember = false;
    std::optional<std::uint32_t> FRememberedNumber;
    bool FWaitShown = false;
};
