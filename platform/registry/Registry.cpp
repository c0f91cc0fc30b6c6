/*
 * Gives registry-style access to trees of keys kept per root in hive files. TRegistry holds no
 * pointer into a tree: it remembers the path of the open key, and the value calls look that path
 * up again inside a RegistryHive Read or Write callback, so a key removed meanwhile is simply not
 * found. Write callbacks return whether they changed the tree. A key has to be opened before its
 * values can be read or written. The functions at the end move whole subtrees between the same
 * hives and text files.
 */
#include "registry/Registry.h"
#include "registry/RegFileFormat.h"
#include "registry/RegistryHive.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstring>
#include <map>
#include <optional>

namespace {

// The only bit of the access mask that canWrite() tests.
constexpr REGSAM KEY_SET_VALUE = 0x0002;

// Both names serve twice: as base names of the hive files and as the roots ImportRoot()
// recognises.
const QString UserRootName = QStringLiteral("HKEY_CURRENT_USER");
const QString MachineRootName = QStringLiteral("HKEY_LOCAL_MACHINE");

// Never returns, so a caller such as ReadInteger() can dereference its optional right after the
// check.
[[noreturn]] void GetDataFailed(const QString &name)
{
    throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(name));
}

[[noreturn]] void InvalidType(const QString &name)
{
    throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
}

[[noreturn]] void SetDataFailed(const QString &name)
{
    throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(name));
}

// The key's names with the case they were stored in, for files that show them.
QStringList StoredPath(const RegKeyNode &root, const QStringList &path)
{
    // Each step finds one name below the node found before and does not test the result, so the
    // whole path must exist. RegExportKey() makes sure of that with its own Find() first.
    QStringList stored;
    const RegKeyNode *node = &root;
    for (const QString &name : path) {
        node = node->Find(QStringList{name});
        stored << node->Name;
    }
    return stored;
}

} // namespace

QString RegistryHiveFile(HKEY root)
{
    // A folder set here applies to both roots, and an empty variable counts as unset. With
    // /tmp/reg the user hive is /tmp/reg/HKEY_CURRENT_USER.reg.
    QString folder = qEnvironmentVariable("ORVIX_REGISTRY_DIR");
    switch (root) {
    case HKEY_CURRENT_USER:
        if (folder.isEmpty()) {
            folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                     QStringLiteral("/orvix");
        }
        return folder + QLatin1Char('/') + UserRootName + QStringLiteral(".reg");
    case HKEY_LOCAL_MACHINE:
        if (folder.isEmpty())
            folder = QStringLiteral("/etc/orvix");
        return folder + QLatin1Char('/') + MachineRootName + QStringLiteral(".reg");
    default:
        throw ERegistryException(QStringLiteral("The root 0x%1 has no hive")
                                     .arg(quint64(root), 8, 16, QLatin1Char('0')));
    }
}

TRegistry::TRegistry(REGSAM access) : Access(access)
{}

TRegistry::~TRegistry() = default;

// A leading backslash, or having no key open, makes the name count from the root; otherwise it
// continues the open key. With Software\Kolmar open, "Orvix" gives Software, Kolmar, Orvix, while
// "\Orvix" gives just Orvix.
QStringList TRegistry::resolve(const QString &key) const
{
    if (key.startsWith(QLatin1Char('\\')) || !isOpen())
        return RegSplitPath(key);
    return RegSplitPath(m_currentPath + QLatin1Char('\\') + key);
}

bool TRegistry::canWrite() const
{
    return (Access & KEY_SET_VALUE) != 0;
}

// Read-only opening restricts relative names only. A name with a leading backslash does not go
// through the open key, so canWrite() alone decides about it.
bool TRegistry::belowReadOnlyKey(const QString &key) const
{
    return isOpen() && m_readOnly && !key.startsWith(QLatin1Char('\\'));
}

// Only records state and does not look at the hive; callers check or create the key first.
void TRegistry::open(const QStringList &path, bool readOnly)
{
    m_currentPath = path.join(QLatin1Char('\\'));
    m_openRoot = RootKey;
    m_open = true;
    m_readOnly = readOnly;
}

// Only the yes or no leaves the callback; the node pointer stays inside it.
bool TRegistry::KeyExists(const QString &key) const
{
    const QStringList path = resolve(key);
    bool exists = false;
    RegistryHive::Of(RootKey).Read([&](const RegKeyNode &root) { exists = root.Find(path); });
    return exists;
}

// On a false return the key that was open before stays open, since open() is reached only on
// success.
bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    const QStringList path = resolve(key);
    // The path is already resolved, so the leading backslash keeps KeyExists() from joining it to
    // the open key a second time.
    if (!KeyExists(QLatin1Char('\\') + path.join(QLatin1Char('\\')))) {
        if (!canCreate || !canWrite() || belowReadOnlyKey(key))
            return false;
        RegistryHive::Of(RootKey).Write([&](RegKeyNode &root) {
            // Stays false if the key has appeared since the check above, and the callback then
            // reports no change.
            bool created = false;
            root.Ensure(path, &created);
            return created;
        });
    }
    // Without write access the key still opens, but as read-only, so writeValue() and
    // DeleteValue() refuse it.
    open(path, !canWrite());
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString &key)
{
    const QStringList path = resolve(key);
    if (!KeyExists(QLatin1Char('\\') + path.join(QLatin1Char('\\'))))
        return false;
    open(path, true);
    return true;
}

void TRegistry::CloseKey()
{
    m_open = false;
    m_readOnly = false;
    m_currentPath.clear();
}

// Raises where DeleteKey() would return false. An existing key counts as success, and the open key
// does not change. An empty path means the root itself, which cannot be created.
bool TRegistry::CreateKey(const QString &key)
{
    const QStringList path = resolve(key);
    if (!canWrite() || belowReadOnlyKey(key) || path.isEmpty())
        throw ERegistryException(QStringLiteral("Failed to create key %1").arg(key));
    RegistryHive::Of(RootKey).Write([&](RegKeyNode &root) {
        bool created = false;
        root.Ensure(path, &created);
        return created;
    });
    return true;
}

// Deleting the open key does not close it: its path stays recorded, reads then find no value and
// writes raise.
bool TRegistry::DeleteKey(const QString &key)
{
    const QStringList path = resolve(key);
    if (!canWrite() || belowReadOnlyKey(key) || path.isEmpty())
        return false;
    bool removed = false;
    RegistryHive::Of(RootKey).Write([&](RegKeyNode &root) { return removed = root.Remove(path); });
    return removed;
}

namespace {

// The value as stored now, or nothing when the key is not open, gone, or lacks it.
std::optional<RegValue> CurrentValue(HKEY root, bool open, const QString &keyPath,
                                     const QString &name)
{
    // Filled with a copy, so callers can use the value after the Read callback has ended.
    std::optional<RegValue> value;
    if (!open)
        return value;
    const QStringList path = RegSplitPath(keyPath);
    RegistryHive::Of(root).Read([&](const RegKeyNode &tree) {
        if (const RegKeyNode *key = tree.Find(path)) {
            if (const RegValue *v = key->FindValue(name))
                value = *v;
        }
    });
    return value;
}

} // namespace

bool TRegistry::ValueExists(const QString &name) const
{
    return CurrentValue(RootKey, isOpen(), m_currentPath, name).has_value();
}

bool TRegistry::DeleteValue(const QString &name)
{
    if (!isOpen() || m_readOnly)
        return false;
    const QStringList path = RegSplitPath(m_currentPath);
    bool removed = false;
    RegistryHive::Of(RootKey).Write([&](RegKeyNode &root) {
        RegKeyNode *key = root.Find(path);
        // A key that is gone gives false here, whereas writeValue() raises for it.
        return removed = key && key->RemoveValue(name);
    });
    return removed;
}

bool TRegistry::GetDataInfo(const QString &name, TRegDataInfo &info) const
{
    // Reset first, so a missing value leaves defaults rather than the caller's old contents.
    // GetDataType() relies on this when it ignores the result.
    info = TRegDataInfo{};
    const auto value = CurrentValue(RootKey, isOpen(), m_currentPath, name);
    if (!value)
        return false;
    info.RegData = value->DataType();
    info.DataSize = value->DataSize();
    return true;
}

TRegDataType TRegistry::GetDataType(const QString &name) const
{
    TRegDataInfo info;
    GetDataInfo(name, info);
    return info.RegData;
}

// Lists direct subkeys only, ordered by folded name but spelled as they were stored.
QStringList TRegistry::GetKeyNames() const
{
    QStringList names;
    if (!isOpen())
        return names;
    const QStringList path = RegSplitPath(m_currentPath);
    RegistryHive::Of(RootKey).Read([&](const RegKeyNode &root) {
        if (const RegKeyNode *key = root.Find(path)) {
            for (const auto &[folded, sub] : key->SubKeys)
                names << sub->Name;
        }
    });
    return names;
}

// Keeps the order of the key's value list; the default value shows up as an empty name.
QStringList TRegistry::GetValueNames() const
{
    QStringList names;
    if (!isOpen())
        return names;
    const QStringList path = RegSplitPath(m_currentPath);
    RegistryHive::Of(RootKey).Read([&](const RegKeyNode &root) {
        if (const RegKeyNode *key = root.Find(path)) {
            for (const RegValue &v : key->Values)
                names << v.Name;
        }
    });
    return names;
}

bool TRegistry::HasSubKeys() const
{
    return !GetKeyNames().isEmpty();
}

// A missing value reads as an empty string, while ReadInteger() and ReadBinaryData() raise. Text
// of REG_EXPAND_SZ is returned as stored, with its variables unexpanded.
QString TRegistry::ReadString(const QString &name) const
{
    const auto value = CurrentValue(RootKey, isOpen(), m_currentPath, name);
    if (!value)
        return QString();
    if (value->Type != REG_SZ && value->Type != REG_EXPAND_SZ)
        InvalidType(name);
    return value->Text;
}

int TRegistry::ReadInteger(const QString &name) const
{
    const auto value = CurrentValue(RootKey, isOpen(), m_currentPath, name);
    if (!value)
        GetDataFailed(name);
    if (value->Type != REG_DWORD)
        InvalidType(name);
    // Reverses the cast in WriteInteger(): -1 is stored as 0xffffffff and comes back as -1.
    return int(value->Number);
}

bool TRegistry::ReadBool(const QString &name) const
{
    return ReadInteger(name) != 0;
}

QByteArray TRegistry::ReadBinaryData(const QString &name) const
{
    const auto value = CurrentValue(RootKey, isOpen(), m_currentPath, name);
    if (!value)
        GetDataFailed(name);
    if (value->DataType() != rdBinary && value->DataType() != rdUnknown)
        InvalidType(name);
    return value->Data;
}

double TRegistry::ReadFloat(const QString &name) const
{
    const QByteArray data = ReadBinaryData(name);
    // The copy below reads exactly this many bytes, so data of any other length must be turned
    // away first.
    if (data.size() != int(sizeof(double)))
        InvalidType(name);
    double result = 0;
    std::memcpy(&result, data.constData(), sizeof result);
    return result;
}

// Every Write method ends up here, so the open and read-only checks are made in one place.
void TRegistry::writeValue(const QString &name, const RegValue &value)
{
    if (!isOpen() || m_readOnly)
        SetDataFailed(name);
    const QStringList path = RegSplitPath(m_currentPath);
    bool written = false;
    RegistryHive::Of(RootKey).Write([&](RegKeyNode &root) {
        RegKeyNode *key = root.Find(path);
        if (!key)
            return false; // deleted by someone else since it was opened
        // The callers fill in only type and data; the name is added to a copy.
        RegValue stored = value;
        stored.Name = name;
        key->SetValue(stored);
        // Set only once the key was found, which lets the check after Write() tell a vanished key
        // from a stored value.
        return written = true;
    });
    if (!written)
        SetDataFailed(name);
}

void TRegistry::WriteString(const QString &name, const QString &value)
{
    RegValue v;
    v.Type = REG_SZ;
    v.Text = value;
    writeValue(name, v);
}

void TRegistry::WriteExpandString(const QString &name, const QString &value)
{
    RegValue v;
    v.Type = REG_EXPAND_SZ;
    v.Text = value;
    writeValue(name, v);
}

void TRegistry::WriteInteger(const QString &name, int value)
{
    RegValue v;
    v.Type = REG_DWORD;
    v.Number = std::uint32_t(value);
    writeValue(name, v);
}

void TRegistry::WriteBool(const QString &name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteBinaryData(const QString &name, const QByteArray &value)
{
    RegValue v;
    v.Type = REG_BINARY;
    v.Data = value;
    writeValue(name, v);
}

void TRegistry::WriteFloat(const QString &name, double value)
{
    // Stored as the raw bytes of the double in the machine's byte order. On a little-endian
    // machine 1.0 becomes 00,00,00,00,00,00,f0,3f.
    QByteArray data(int(sizeof value), '\0');
    std::memcpy(data.data(), &value, sizeof value);
    WriteBinaryData(name, data);
}

void RegExportKey(HKEY root, const QString &key, const QString &fileName)
{
    const QStringList path = RegSplitPath(key);
    RegistryHive &hive = RegistryHive::Of(root);
    QByteArray bytes;
    hive.Read([&](const RegKeyNode &tree) {
        const RegKeyNode *node = tree.Find(path);
        if (!node)
            throw ERegistryException(QStringLiteral("The key %1\\%2 does not exist")
                                         .arg(hive.RootName(), path.join('\\')));
        bytes = RegFormatTree(hive.RootName(), StoredPath(tree, path), *node);
    });
    // Written after the Read callback has ended, from text already complete, so a missing key
    // raises before the target file is touched.
    RegistryHive::WriteFileAtomically(fileName, bytes, 0644);
}

namespace {

std::vector<RegFileSection> ReadImportFile(const QString &fileName)
{
    // Refused by its kind, never opened: opened for reading, a FIFO waits for a writer, and
    // with it the thread that serves the user.
    const QFileInfo info(fileName);
    // A missing file passes this test and fails at open() below, which supplies the system's
    // reason.
    if (info.exists() && !info.isFile())
        throw ERegistryException(QStringLiteral(u"\"%1\" nie jest zwykłym plikiem").arg(fileName));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ERegistryException(
            QStringLiteral("Cannot read %1: %2").arg(fileName, file.errorString()));
    return RegParseFile(file.readAll(), fileName);
}

// Matches full root names in any case; a short form such as HKCU raises with the section's line.
HKEY ImportRoot(const RegFileSection &section, const QString &fileName)
{
    if (section.Root.compare(UserRootName, Qt::CaseInsensitive) == 0)
        return HKEY_CURRENT_USER;
    if (section.Root.compare(MachineRootName, Qt::CaseInsensitive) == 0)
        return HKEY_LOCAL_MACHINE;
    throw ERegistryException(
        QStringLiteral("%1:%2: unknown root %3").arg(fileName).arg(section.Line).arg(section.Root));
}

} // namespace

void RegImportFile(const QString &fileName)
{
    const std::vector<RegFileSection> sections = ReadImportFile(fileName);

    // Every key is checked before anything is changed, so a file naming a root we do not
    // keep changes nothing.
    std::map<HKEY, std::vector<const RegFileSection *>> byRoot;
    // Groups pointers into sections, keeping file order within each root, so sections must outlive
    // the writes below.
    for (const RegFileSection &section : sections)
        byRoot[ImportRoot(section, fileName)].push_back(&section);
    for (const auto &[root, own] : byRoot) {
        // The init-capture gives the structured binding a name of its own, because lambdas cannot
        // capture such bindings directly before C++20.
        RegistryHive::Of(root).Write(
            [&sections = own](RegKeyNode &tree) { return RegApplySections(tree, sections); });
    }
}

// Accepts the file only if every section, deletions included, is the given key or lies beneath it;
// one outside rejects the whole file before any change. For Software\Kolmar, a section
// software\KOLMAR\Orvix passes, while Software and Software\Kolmar2 are refused.
void RegImportFile(const QString &fileName, HKEY root, const QString &key)
{
    const std::vector<RegFileSection> sections = ReadImportFile(fileName);
    const QStringList allowed = RegSplitPath(key);
    std::vector<const RegFileSection *> own;
    for (const RegFileSection &section : sections) {
        // The length test comes first because the loop indexes section.Path up to the length of
        // allowed.
        bool inside =
            ImportRoot(section, fileName) == root && section.Path.size() >= allowed.size();
        // Compares whole names, folded, so a name that merely begins like the allowed one does not
        // match.
        for (qsizetype i = 0; inside && i < allowed.size(); ++i)
            inside = RegKeyNode::Fold(section.Path[i]) == RegKeyNode::Fold(allowed[i]);
        if (!inside)
            throw ERegistryException(QStringLiteral("%1:%2: the key %3\\%4 lies outside %5\\%6")
                                         .arg(fileName)
                                         .arg(section.Line)
                                         .arg(section.Root, section.Path.join(u'\\'),
                                              RegistryHive::Of(root).RootName(),
                                              allowed.join(u'\\')));
        own.push_back(&section);
    }
    // A file without sections leaves the hive alone.
    if (!own.empty())
        RegistryHive::Of(root).Write([&](RegKeyNode &tree) { return RegApplySections(tree, own); });
}
