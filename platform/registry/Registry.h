#pragma once
// The settings registry: two roots, each a hive file in the registry editor's text format
// (see RegFileFormat.h and RegistryHive.h), with the key-and-value operations the system's
// code uses.
//
//   TRegistry reg(KEY_READ);
//   reg.RootKey = HKEY_CURRENT_USER;
//   if (reg.OpenKeyReadOnly("\\Software\\Kolmar\\Orvix") && reg.ValueExists("Locale"))
//       locale = reg.ReadInteger("Locale");
//
// Key paths use "\" between names; a leading "\" names the path from the root, as does a
// path given with no key open. Every call sees what another process wrote before it. A hive
// file that does not parse makes every call on its root raise ERegistryException naming the
// file and line; such a file is never overwritten.

#include "vcl/SysUtils.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

ORVIX_EXCEPTION_CLASS(ERegistryException, Exception)

enum HKEY : std::uintptr_t {
    HKEY_CLASSES_ROOT = 0x80000000u,
    HKEY_CURRENT_USER = 0x80000001u,
    HKEY_LOCAL_MACHINE = 0x80000002u,
};

using REGSAM = std::uint32_t;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct TRegDataInfo {
    TRegDataType RegData = rdUnknown;
    int DataSize = 0;
};

struct RegValue;

class TRegistry {
public:
    explicit TRegistry(REGSAM access = KEY_ALL_ACCESS);
    ~TRegistry();
    TRegistry(const TRegistry &) = delete;
    TRegistry &operator=(const TRegistry &) = delete;

    // Another root than the open key's closes that key.
    HKEY RootKey = HKEY_CURRENT_USER;
    REGSAM Access;

    // The open key's path below the root, without a leading "\" (empty: the root itself).
    QString CurrentPath() const { return m_currentPath; }
    bool HasCurrentKey() const { return isOpen(); }

    bool KeyExists(const QString &key) const;
    // Opens the key; with canCreate a missing key (and its parents) is created.
    bool OpenKey(const QString &key, bool canCreate);
    bool OpenKeyReadOnly(const QString &key);
    void CloseKey();
    bool CreateKey(const QString &key);
    // Removes the key with all its subkeys and values.
    bool DeleteKey(const QString &key);

    bool ValueExists(const QString &name) const;
    bool DeleteValue(const QString &name);
    bool GetDataInfo(const QString &name, TRegDataInfo &info) const;
    TRegDataType GetDataType(const QString &name) const;
    QStringList GetKeyNames() const;
    QStringList GetValueNames() const;
    bool HasSubKeys() const;

    // Typed reads raise ERegistryException when the value is of another type, or missing;
    // a missing string reads as empty.
    QString ReadString(const QString &name) const;
    int ReadInteger(const QString &name) const;
    bool ReadBool(const QString &name) const;
    QByteArray ReadBinaryData(const QString &name) const;
    double ReadFloat(const QString &name) const;

    // Typed writes raise ERegistryException when the key is read-only or the hive cannot be
    // written.
    void WriteString(const QString &name, const QString &value);
    void WriteExpandString(const QString &name, const QString &value);
    void WriteInteger(const QString &name, int value);
    void WriteBool(const QString &name, bool value);
    void WriteBinaryData(const QString &name, const QByteArray &value);
    void WriteFloat(const QString &name, double value);

private:
    QStringList resolve(const QString &key) const;
    bool isOpen() const { return m_open && m_openRoot == RootKey; }
    bool canWrite() const;
    bool belowReadOnlyKey(const QString &key) const;
    void open(const QStringList &path, bool readOnly);
    void writeValue(const QString &name, const RegValue &value);

    QString m_currentPath;
    HKEY m_openRoot = HKEY_CURRENT_USER;
    bool m_open = false;
    bool m_readOnly = false;
};

// Writes the key (with its subkeys) to a file in the registry editor's text format.
// Raises ERegistryException when the key is missing or the file cannot be written.
void RegExportKey(HKEY root, const QString &key, const QString &fileName);
// Reads a file in that format (UTF-8, or UTF-16 LE with a byte-order mark, as the Windows
// editor writes it) and merges its keys and values into the hives. Raises
// ERegistryException, naming the file and line, when the file does not parse.
void RegImportFile(const QString &fileName);
// The same for a file that may only change one key: every key of the file, deletions
// included, must lie at or under key of root (compared name by name, ignoring case), or the
// whole file is refused with ERegistryException before anything is written.
void RegImportFile(const QString &fileName, HKEY root, const QString &key);

// The hive file of a root, in $ORVIX_REGISTRY_DIR when set, else in the root's own folder.
// Raises ERegistryException for a root that has no hive.
QString RegistryHiveFile(HKEY root);
