// Stand-in for the registry layer until it is merged; delete this file then. It keeps the
// user and machine hives as text files in $ORVIX_REGISTRY_DIR, in the registry editor's
// format, and holds only string and DWORD values.

#include "registry/Registry.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QSaveFile>
#include <QTextStream>

// Type tells which field counts: Text for rdString, Number for rdInteger.
struct TStubValue {
    QString Name;
    TRegDataType Type = rdUnknown;
    QString Text;
    quint32 Number = 0;
};

// Path is relative to the hive's root and has no leading backslash; an empty path is the root
// itself.
struct TStubKey {
    QString Path;
    QList<TStubValue> Values;
};

// Every root other than HKEY_LOCAL_MACHINE is treated as the user hive.
static QString RootName(HKEY root)
{
    return root == HKEY_LOCAL_MACHINE ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                      : QStringLiteral("HKEY_CURRENT_USER");
}

QString RegistryHiveFile(HKEY root)
{
    return QDir(qEnvironmentVariable("ORVIX_REGISTRY_DIR")).filePath(RootName(root) + ".reg");
}

// Parses the whole file on each call, so every TRegistry object sees what others have saved. A
// file that cannot be opened counts as an empty hive, but a line that does not fit the format
// throws with the file name and the line number, counted from 1.
static QList<TStubKey> LoadHive(HKEY root)
{
    QList<TStubKey> keys;
    QFile file(RegistryHiveFile(root));
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    const QString prefix = RootName(root) + '\\';
    for (int i = 0; i < lines.size(); ++i) {
        // SaveHive ends lines with CR LF; trimming removes the CR that splitting at LF leaves.
        const QString line = lines[i].trimmed();
        const auto fail = [&] {
            throw ERegistryException(
                QStringLiteral("%1:%2: not a registry file").arg(file.fileName()).arg(i + 1));
        };
        // The header is required even in a file of zero bytes, which splits into one empty line
        // and so fails here.
        if (i == 0) {
            if (line != QLatin1String("Windows Registry Editor Version 5.00"))
                fail();
        } else if (line.isEmpty()) {
        } else if (line.startsWith('[') && line.endsWith(']')) {
            // "[HKEY_CURRENT_USER\Software\X]" becomes the path "Software\X". A key of another
            // root does not belong in this file and fails.
            QString path = line.mid(1, line.size() - 2);
            if (path.compare(RootName(root), Qt::CaseInsensitive) == 0)
                path.clear();
            else if (path.startsWith(prefix, Qt::CaseInsensitive))
                path = path.mid(prefix.size());
            else
                fail();
            keys.append({path, {}});
        } else if (line.startsWith('"') && !keys.isEmpty()) {
            // In "Port"=dword:0000000a the closing quote is at 5, so the name is the 4 characters
            // from 1, the data starts at 7, and the number is 10.
            const int eq = line.indexOf(QLatin1String("\"="), 1);
            if (eq < 0)
                fail();
            TStubValue value;
            value.Name = line.mid(1, eq - 1);
            const QString data = line.mid(eq + 2);
            if (data.startsWith(QLatin1String("dword:"))) {
                bool ok = false;
                value.Number = data.mid(6).toUInt(&ok, 16);
                if (!ok)
                    fail();
                value.Type = rdInteger;
            } else if (data.size() >= 2 && data.startsWith('"') && data.endsWith('"')) {
                // The text is taken raw between the outer quotes. SaveHive writes it raw as well,
                // so the two must change together.
                value.Text = data.mid(1, data.size() - 2);
                value.Type = rdString;
            } else {
                fail();
            }
            keys.last().Values.append(value);
        } else {
            fail();
        }
    }
    return keys;
}

// Writes the complete hive, not just a change. QSaveFile replaces the old file only on commit, so
// a failed write leaves the former hive in place.
static void SaveHive(HKEY root, const QList<TStubKey> &keys)
{
    QDir().mkpath(QFileInfo(RegistryHiveFile(root)).absolutePath());
    QSaveFile file(RegistryHiveFile(root));
    if (!file.open(QIODevice::WriteOnly))
        throw ERegistryException(QStringLiteral("cannot write %1").arg(file.fileName()));
    QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n");
    for (const TStubKey &key : keys) {
        // The backslash is added only for a non-empty path; the root's own section is the bare
        // root name in brackets.
        text += QStringLiteral("\r\n[%1%2]\r\n")
                    .arg(RootName(root), key.Path.isEmpty() ? QString() : '\\' + key.Path);
        for (const TStubValue &value : key.Values) {
            if (value.Type == rdInteger)
                text += QStringLiteral("\"%1\"=dword:%2\r\n")
                            .arg(value.Name)
                            .arg(value.Number, 8, 16, QLatin1Char('0'));
            else
                text += QStringLiteral("\"%1\"=\"%2\"\r\n").arg(value.Name, value.Text);
        }
    }
    file.write(text.toUtf8());
    if (!file.commit())
        throw ERegistryException(QStringLiteral("cannot write %1").arg(file.fileName()));
}

// Key paths compare without regard to case, as in the Windows registry. Gives -1 when there is no
// such key.
static int FindKey(const QList<TStubKey> &keys, const QString &path)
{
    for (int i = 0; i < keys.size(); ++i)
        if (keys[i].Path.compare(path, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

static int FindValue(const TStubKey &key, const QString &name)
{
    for (int i = 0; i < key.Values.size(); ++i)
        if (key.Values[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

TRegistry::TRegistry(REGSAM access) : Access(access)
{}
TRegistry::~TRegistry() = default;

// A leading backslash means from the root, anything else is relative to the open key. With
// "Software\A" open, "B" gives "Software\A\B", "\B" gives "B", and an empty key gives "Software\A"
// once the trailing backslash is cut.
QString TRegistry::resolve(const QString &key) const
{
    QString path = key;
    if (!path.startsWith('\\') && m_open && !m_currentPath.isEmpty())
        path = m_currentPath + '\\' + path;
    while (path.startsWith('\\'))
        path.remove(0, 1);
    while (path.endsWith('\\'))
        path.chop(1);
    return path;
}

bool TRegistry::KeyExists(const QString &key) const
{
    return FindKey(LoadHive(RootKey), resolve(key)) >= 0;
}

// A key that is missing and may not be created leaves the previously opened one in place. Creation
// adds a single entry for the full path and saves it at once; parent keys get no entries of their
// own.
bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    const QString path = resolve(key);
    QList<TStubKey> keys = LoadHive(RootKey);
    if (FindKey(keys, path) < 0) {
        if (!canCreate)
            return false;
        keys.append({path, {}});
        SaveHive(RootKey, keys);
    }
    m_currentPath = path;
    m_open = true;
    m_readOnly = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString &key)
{
    const QString path = resolve(key);
    if (FindKey(LoadHive(RootKey), path) < 0)
        return false;
    m_currentPath = path;
    m_open = true;
    // Only noted here; WriteValue is what refuses the write.
    m_readOnly = true;
    return true;
}

void TRegistry::CloseKey()
{
    m_open = false;
    // With the path cleared, later relative keys resolve from the root.
    m_currentPath.clear();
}

static TStubValue ReadValue(HKEY root, const QString &path, const QString &name, TRegDataType type)
{
    const QList<TStubKey> keys = LoadHive(root);
    const int k = FindKey(keys, path);
    // A missing key skips the value search and leaves v at -1, so the test below never indexes
    // with a negative k. Missing key, missing value and wrong type all raise the same exception.
    const int v = k < 0 ? -1 : FindValue(keys[k], name);
    if (v < 0 || keys[k].Values[v].Type != type)
        throw ERegistryException(QStringLiteral("invalid data type for '%1'").arg(name));
    return keys[k].Values[v];
}

// Loads the hive, changes one value and saves everything, so the value is on disk on return. A
// missing key is created, and an existing value is replaced together with its type.
static void WriteValue(HKEY root, const QString &path, bool readOnly, TStubValue value)
{
    if (readOnly)
        throw ERegistryException(QStringLiteral("key is read-only"));
    QList<TStubKey> keys = LoadHive(root);
    int k = FindKey(keys, path);
    if (k < 0) {
        keys.append({path, {}});
        k = keys.size() - 1;
    }
    const int v = FindValue(keys[k], value.Name);
    if (v < 0)
        keys[k].Values.append(value);
    else
        keys[k].Values[v] = value;
    SaveHive(root, keys);
}

bool TRegistry::ValueExists(const QString &name) const
{
    const QList<TStubKey> keys = LoadHive(RootKey);
    const int k = FindKey(keys, m_currentPath);
    return k >= 0 && FindValue(keys[k], name) >= 0;
}

int TRegistry::ReadInteger(const QString &name) const
{
    // The stored number is unsigned: -1 is written as ffffffff and the cast brings it back as -1.
    return int(ReadValue(RootKey, m_currentPath, name, rdInteger).Number);
}

bool TRegistry::ReadBool(const QString &name) const
{
    // Any number but zero counts as true. A string value throws, since the read goes through
    // ReadInteger.
    return ReadInteger(name) != 0;
}

QString TRegistry::ReadString(const QString &name) const
{
    return ReadValue(RootKey, m_currentPath, name, rdString).Text;
}

void TRegistry::WriteInteger(const QString &name, int value)
{
    WriteValue(RootKey, m_currentPath, m_readOnly, {name, rdInteger, {}, quint32(value)});
}

void TRegistry::WriteBool(const QString &name, bool value)
{
    WriteInteger(name, value ? 1 : 0);
}

void TRegistry::WriteString(const QString &name, const QString &value)
{
    // The number is unused for strings; only Text is saved and read back.
    WriteValue(RootKey, m_currentPath, m_readOnly, {name, rdString, value, 0});
}
