// A window-layout file as the device list imports it: only the device windows' key may change,
// a file naming anything else changes nothing; then the options of every device are read
// back as the list reopens its windows.

#include "CommonNetUnit.h"
#include "FuzzSupport.h"
#include "registry/Registry.h"
#include "vcl/CommaText.h"
#include "vcl/NumberText.h"

#include <QFile>

static QString DeviceSettingsKey;

static QByteArray FileBytes(const QString &Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

static QByteArray UserHive, MachineHive;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInitialize(argc, argv);
    DeviceSettingsKey = OrvixRegistryKey + QStringLiteral("\\DeviceSettings");
    // Settings beside the device windows' key, which no import may touch.
    TRegistry user;
    user.RootKey = HKEY_CURRENT_USER;
    if (!user.OpenKey(OrvixRegistryKey + QStringLiteral("\\SiteList"), true))
        qFatal("cannot make the user's settings");
    user.WriteInteger(QStringLiteral("SiteListTop"), 10);
    user.CloseKey();
    if (!user.OpenKey(OrvixRegistryKey, true))
        qFatal("cannot make the user's settings");
    user.WriteString(QStringLiteral("Locale"), QStringLiteral("1045"));
    TRegistry machine;
    machine.RootKey = HKEY_LOCAL_MACHINE;
    if (!machine.OpenKey(DeviceSettingsKey + QStringLiteral("\\{A}"), true))
        qFatal("cannot make the machine's settings");
    machine.WriteString(QStringLiteral("ActiveOptions"), QStringLiteral("0"));
    UserHive = FileBytes(RegistryHiveFile(HKEY_CURRENT_USER));
    MachineHive = FileBytes(RegistryHiveFile(HKEY_LOCAL_MACHINE));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const QString path = FuzzFile(QStringLiteral("layout.reg"), Data, Size);
    bool imported = true;
    try {
        RegImportFile(path, HKEY_CURRENT_USER, DeviceSettingsKey);
    } catch (const ERegistryException &) {
        imported = false;
    }
    if (!imported && FileBytes(RegistryHiveFile(HKEY_CURRENT_USER)) != UserHive)
        qFatal("a refused layout file changed the user's settings");
    if (imported) {
        TRegistry reader(KEY_READ);
        reader.RootKey = HKEY_CURRENT_USER;
        QStringList devices;
        if (reader.OpenKeyReadOnly(DeviceSettingsKey))
            devices = reader.GetKeyNames();
        for (const QString &device : devices) {
            QString options;
            RegReadString(DeviceSettingsKey + u'\\' + device, QStringLiteral("ActiveOptions"),
                          options);
            for (const QString &entry : CommaTextToStrings(options)) {
                int number = 0;
                if (!TryStrToInt(entry, number))
                    break;
            }
        }
        // Without the device windows' key the settings are those from before the import.
        TRegistry writer;
        writer.RootKey = HKEY_CURRENT_USER;
        if (writer.KeyExists(DeviceSettingsKey))
            writer.DeleteKey(DeviceSettingsKey);
        if (FileBytes(RegistryHiveFile(HKEY_CURRENT_USER)) != UserHive)
            qFatal("a layout file changed the user's settings beside the device windows' key");
    }
    if (FileBytes(RegistryHiveFile(HKEY_LOCAL_MACHINE)) != MachineHive)
        qFatal("a layout file changed the machine's settings");
    return 0;
}
