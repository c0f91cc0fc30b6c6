/*
 * Finds settings in the registry and turns them into values, folders and fonts. Single reads try
 * the current user's hive before the machine's, while single writes go to the user's hive. The
 * folder settings work the other way round: a flag in the machine hive decides which one of the
 * two hives supplies the whole group, over defaults built from the documents folder. The font
 * functions use a key the caller has already opened, so they neither choose a hive nor catch
 * registry errors.
 */
#include "CommonNetUnit.h"

#include <QDir>
#include <QStandardPaths>

namespace {

const QString UseSharedFilesName = QStringLiteral("UseSharedFiles");
const QString SiteNameAsDirectoryName = QStringLiteral("SiteNameAsDirectory");
const QString DeviceNameAsDirectoryName = QStringLiteral("DeviceNameAsDirectory");

// Strips every trailing slash but keeps a lone "/": "/home/a//" becomes "/home/a", while "/" stays
// the root instead of turning into an empty path.
QString WithoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Reads one value of Key under root into Value through read; false when the key or value
// is missing, of another type, or the hive cannot be read.
template <typename T, typename Read>
bool ReadFrom(HKEY root, const QString &Key, const QString &Name, T &Value, Read read)
{
    try {
        TRegistry reg(KEY_READ);
        reg.RootKey = root;
        if (!reg.OpenKeyReadOnly(Key) || !reg.ValueExists(Name))
            return false;
        // Value is assigned only after read has returned, so on every false result it still holds
        // what the caller put there, such as a default.
        Value = read(reg);
        return true;
    } catch (const ERegistryException &) {
        // A value of another type, or a hive that does not parse, is treated as not stored.
        return false;
    }
}

// The machine value is a fallback for each single value: a user value that is missing or of the
// wrong type makes ReadFrom return false, and the machine hive is asked next.
template <typename T, typename Read>
bool ReadUserThenMachine(const QString &Key, const QString &Name, T &Value, Read read)
{
    if (Key.isEmpty())
        return false;
    return ReadFrom(HKEY_CURRENT_USER, Key, Name, Value, read) ||
           ReadFrom(HKEY_LOCAL_MACHINE, Key, Name, Value, read);
}

// The three folder values of an open key, each only when present. A read error ends the
// reading; what was read before it stays.
void ReadFolderValues(const TRegistry &reg, const QString &Name, bool &SiteNameAsDirectory,
                      bool &DeviceNameAsDirectory, QString &Path)
{
    try {
        if (reg.ValueExists(Name))
            Path = reg.ReadString(Name);
        if (reg.ValueExists(SiteNameAsDirectoryName))
            SiteNameAsDirectory = reg.ReadBool(SiteNameAsDirectoryName);
        if (reg.ValueExists(DeviceNameAsDirectoryName))
            DeviceNameAsDirectory = reg.ReadBool(DeviceNameAsDirectoryName);
    } catch (const ERegistryException &) {
        // A folder setting of the wrong type leaves the defaults in force.
    }
}

} // namespace

// Tries three sources in falling order: the environment variable, Qt's documents location, then
// "Documents" under the home folder. Path comes back without a trailing slash, which DefaultPath
// relies on when it appends its own part.
void MyDocumentsPath(QString &Path)
{
    // The variable wins over the user-dirs file, so a session (or a test) can move the
    // folder without rewriting the user's configuration.
    const QString fromEnvironment = qEnvironmentVariable("XDG_DOCUMENTS_DIR");
    // An unset variable gives an empty string, which is not absolute, so it is passed over just
    // like a relative path.
    if (QDir::isAbsolutePath(fromEnvironment)) {
        Path = WithoutTrailingSlash(fromEnvironment);
        return;
    }
    const QString standard = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!standard.isEmpty()) {
        Path = WithoutTrailingSlash(standard);
        return;
    }
    Path = WithoutTrailingSlash(QDir::homePath()) + QStringLiteral("/Documents");
}

// Name is matched ignoring case. With documents in "/home/u/Documents", "LibraryPath" gives
// "/home/u/Documents/Orvix/recordings". Only the text is built here; GetPathSetting makes the
// folder.
void DefaultPath(const QString &Name, QString &Path)
{
    QString folder;
    if (Name.compare(QLatin1String("LibraryPath"), Qt::CaseInsensitive) == 0)
        folder = QStringLiteral("/recordings");
    else if (Name.compare(QLatin1String("SettingsPath"), Qt::CaseInsensitive) == 0)
        folder = QStringLiteral("/settings");
    else if (Name.compare(QLatin1String("AppDataPath"), Qt::CaseInsensitive) == 0)
        folder = QStringLiteral("/app_data");
    // An unknown name has no default: Path comes back empty rather than pointing at the bare
    // product folder.
    if (folder.isEmpty()) {
        Path.clear();
        return;
    }
    MyDocumentsPath(Path);
    Path += QStringLiteral("/Orvix") + folder;
}

// Defaults are set first, so each later failure simply leaves them standing. The stored values
// then come from one hive only, never a mix: a value missing from the chosen hive keeps its
// default and is not looked for in the other.
void GetPathSetting(const QString &Key, const QString &Name, bool &SiteNameAsDirectory,
                    bool &DeviceNameAsDirectory, QString &Path)
{
    DefaultPath(Name, Path);
    SiteNameAsDirectory = false;
    DeviceNameAsDirectory = false;
    if (!Key.isEmpty()) {
        // Stays false when the key, the flag or its right type is missing, which sends the reading
        // to the user's hive. Once it is true the user's hive is ignored, even if the machine key
        // holds none of the folder values.
        bool useSharedFiles = false;
        try {
            TRegistry machine(KEY_READ);
            machine.RootKey = HKEY_LOCAL_MACHINE;
            if (machine.OpenKeyReadOnly(Key)) {
                if (machine.ValueExists(UseSharedFilesName))
                    useSharedFiles = machine.ReadBool(UseSharedFilesName);
                if (useSharedFiles)
                    ReadFolderValues(machine, Name, SiteNameAsDirectory, DeviceNameAsDirectory,
                                     Path);
            }
        } catch (const ERegistryException &) {
            // Not known to be shared: the user's own settings apply.
        }
        if (!useSharedFiles) {
            try {
                TRegistry user(KEY_READ);
                user.RootKey = HKEY_CURRENT_USER;
                if (user.OpenKeyReadOnly(Key))
                    ReadFolderValues(user, Name, SiteNameAsDirectory, DeviceNameAsDirectory, Path);
            } catch (const ERegistryException &) {
                // An unreadable user hive leaves the defaults in force.
            }
        }
    }
    if (Path.endsWith(QLatin1Char('/')))
        Path.chop(1);
    // mkpath makes missing parent folders too and accepts an existing folder. An empty Path, as
    // for an unknown name with nothing stored, is left alone.
    if (!Path.isEmpty())
        QDir().mkpath(Path); // a folder that cannot be made shows up when it is used
}

bool RegReadInteger(const QString &Key, const QString &Name, int &Value)
{
    return ReadUserThenMachine(Key, Name, Value,
                               [&](const TRegistry &reg) { return reg.ReadInteger(Name); });
}

bool RegReadString(const QString &Key, const QString &Name, QString &Value)
{
    return ReadUserThenMachine(Key, Name, Value,
                               [&](const TRegistry &reg) { return reg.ReadString(Name); });
}

bool RegReadBool(const QString &Key, const QString &Name, bool &Value)
{
    return ReadUserThenMachine(Key, Name, Value,
                               [&](const TRegistry &reg) { return reg.ReadBool(Name); });
}

namespace {

// Creates the key when it does not exist. False means an empty key or name, or a key that would
// not open; an exception raised by write itself is not caught here, unlike in the readers, and
// reaches the caller.
template <typename Write> bool WriteToUser(const QString &Key, const QString &Name, Write write)
{
    if (Key.isEmpty() || Name.isEmpty())
        return false;
    TRegistry reg;
    reg.RootKey = HKEY_CURRENT_USER;
    if (!reg.OpenKey(Key, true))
        return false;
    write(reg);
    return true;
}

} // namespace

bool RegWriteInteger(const QString &Key, const QString &Name, int Value)
{
    return WriteToUser(Key, Name, [&](TRegistry &reg) { reg.WriteInteger(Name, Value); });
}

bool RegWriteBool(const QString &Key, const QString &Name, bool Value)
{
    return WriteToUser(Key, Name, [&](TRegistry &reg) { reg.WriteBool(Name, Value); });
}

// Bold and italic give "[Bold,Italic]", no style gives "[]". The names are stored data that
// TextToFontStyle searches for, so they must stay the same in both functions and untranslated.
QString FontStyleToText(TFontStyles Style)
{
    QStringList names;
    if (Style.testFlag(fsBold))
        names << QStringLiteral("Bold");
    if (Style.testFlag(fsItalic))
        names << QStringLiteral("Italic");
    if (Style.testFlag(fsUnderline))
        names << QStringLiteral("Underline");
    if (Style.testFlag(fsStrikeOut))
        names << QStringLiteral("StrikeOut");
    return QLatin1Char('[') + names.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Searches for each name anywhere in the text, so order, brackets and unknown words do not matter,
// but case does. This works because no style name is contained in another.
TFontStyles TextToFontStyle(const QString &Text)
{
    TFontStyles style;
    if (Text.contains(QLatin1String("Bold")))
        style |= fsBold;
    if (Text.contains(QLatin1String("Italic")))
        style |= fsItalic;
    if (Text.contains(QLatin1String("Underline")))
        style |= fsUnderline;
    if (Text.contains(QLatin1String("StrikeOut")))
        style |= fsStrikeOut;
    return style;
}

// Registry must already have its key open for writing. Prefix keeps several fonts apart in one
// key: "Title" gives "TitleName", "TitleSize" and so on.
void RegWriteFont(TRegistry &Registry, const QString &Prefix, const TFont &Font)
{
    Registry.WriteString(Prefix + QStringLiteral("Name"), Font.Name());
    Registry.WriteInteger(Prefix + QStringLiteral("Size"), Font.Size());
    Registry.WriteString(Prefix + QStringLiteral("Style"), FontStyleToText(Font.Style()));
    Registry.WriteInteger(Prefix + QStringLiteral("Color"), Font.Color());
    Registry.WriteInteger(Prefix + QStringLiteral("Charset"), Font.Charset());
}

// Values are applied one after the other and nothing is caught, so an exception from a later read
// leaves Font with the earlier ones already changed.
void RegReadFont(TRegistry &Registry, const QString &Prefix, TFont &Font)
{
    const QString name = Registry.ReadString(Prefix + QStringLiteral("Name"));
    // An empty stored name keeps the face Font already has.
    if (!name.isEmpty())
        Font.SetName(name);
    Font.SetSize(Registry.ReadInteger(Prefix + QStringLiteral("Size")));
    Font.SetStyle(TextToFontStyle(Registry.ReadString(Prefix + QStringLiteral("Style"))));
    Font.SetColor(Registry.ReadInteger(Prefix + QStringLiteral("Color")));
    Font.SetCharset(Registry.ReadInteger(Prefix + QStringLiteral("Charset")));
}
