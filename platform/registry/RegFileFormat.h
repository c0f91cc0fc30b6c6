#pragma once
// The registry editor's text format, shared by the hive files and by export and import:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Kolmar\Orvix]
//   @="default value"
//   "Locale"=dword:00000415
//   "AppDataPath"="/home/anna/Documents/Orvix/app_data"
//   "Placement"=hex:01,02,ff
//
// Strings escape "\" and '"' with a backslash. Values of other types, and strings holding
// control characters (a raw line break would start a new line of the file), are written as
// hex(<type>): lists of their bytes. Reading also takes what the Windows editor writes:
// UTF-16 LE with a byte-order mark, CR LF line ends, hex lists continued over lines with a
// trailing "\", comments (";"), and the deletions [-key] and "name"=-.

#include "registry/Registry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// Value types as the Windows registry numbers them; other numbers are kept as raw bytes.
enum : std::uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
};

struct RegValue {
    QString Name; // empty: the key's default value
    std::uint32_t Type = REG_NONE;
    QString Text;             // REG_SZ, REG_EXPAND_SZ
    std::uint32_t Number = 0; // REG_DWORD
    QByteArray Data;          // every other type

    TRegDataType DataType() const;
    int DataSize() const;
};

// One key of a tree. Names compare without regard to case and keep the case they were
// created with.
class RegKeyNode {
public:
    explicit RegKeyNode(QString name = QString()) : Name(std::move(name)) {}

    QString Name;
    std::vector<RegValue> Values;
    // Ordered by the folded name, so files list keys in a stable order.
    std::map<QString, std::unique_ptr<RegKeyNode>> SubKeys;

    static QString Fold(const QString &name) { return name.toCaseFolded(); }

    const RegKeyNode *Find(const QStringList &path) const;
    RegKeyNode *Find(const QStringList &path);
    // Creates what is missing of the path; sets created when anything was.
    RegKeyNode *Ensure(const QStringList &path, bool *created = nullptr);
    bool Remove(const QStringList &path);

    const RegValue *FindValue(const QString &name) const;
    // Replaces type and data of an existing value, keeping its name's case.
    void SetValue(const RegValue &value);
    bool RemoveValue(const QString &name);
};

// One [key] block of a file, with its root and the values that follow it.
struct RegFileSection {
    struct Entry {
        RegValue Value;
        bool Delete = false;
        int Line = 0;
    };
    QString Root;     // as written, e.g. "HKEY_CURRENT_USER"
    QStringList Path; // below the root
    bool Delete = false;
    int Line = 0;
    std::vector<Entry> Entries;
};

// Splits a key path ("Software\Kolmar" or "\Software\Kolmar") into its names.
QStringList RegSplitPath(const QString &path);

// Parses a whole file. Raises ERegistryException with "<fileName>:<line>: <reason>".
std::vector<RegFileSection> RegParseFile(const QByteArray &bytes, const QString &fileName);

// Applies the sections (all of one root) to a tree; true when anything changed.
bool RegApplySections(RegKeyNode &root, const std::vector<const RegFileSection *> &sections);

// The file text: the header line, then the key at path (below root rootName) and every key
// beneath it. With an empty path the root itself is written only when it holds values.
QByteArray RegFormatTree(const QString &rootName, const QStringList &path, const RegKeyNode &key);
