#pragma once
// One root of the registry kept in one file. Several processes share the file (site manager,
// communication server, converter), so a reader re-reads it whenever it changed on disk, and
// a writer holds an advisory lock on a lock file beside it while it re-reads, applies its
// change and replaces the file by rename. A crash therefore leaves either the old or the new
// file, and two writers never lose each other's values. A file that does not parse is
// reported and never replaced.

#include "registry/RegFileFormat.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <mutex>
#include <sys/types.h>

class RegistryHive {
public:
    // The hive of a root, at the file RegistryHiveFile names now.
    static RegistryHive &Of(HKEY root);

    QString FileName() const { return m_fileName; }
    QString RootName() const { return m_rootName; }

    // Calls f with the tree as it is on disk now. Raises ERegistryException when the file
    // cannot be read or does not parse.
    void Read(const std::function<void(const RegKeyNode &)> &f);
    // Calls f on the current tree under the lock; when f returns true the tree is written.
    void Write(const std::function<bool(RegKeyNode &)> &f);

    // Writes bytes to fileName through a temporary file, fsync and rename.
    static void WriteFileAtomically(const QString &fileName, const QByteArray &bytes, mode_t mode);

private:
    RegistryHive(QString fileName, QString rootName, mode_t newFileMode);

    struct Stamp {
        bool Exists = false;
        dev_t Device = 0;
        ino_t Inode = 0;
        off_t Size = 0;
        long long MtimeNs = 0;
        bool operator==(const Stamp &) const = default;
    };

    void Refresh(bool force);
    void Load(const QByteArray &bytes, const Stamp &stamp);

    const QString m_fileName;
    const QString m_rootName;
    const mode_t m_newFileMode;
    std::mutex m_mutex;
    RegKeyNode m_tree;
    Stamp m_stamp;
    bool m_loaded = false;
    QByteArray m_bytes;
    QString m_error; // the parse error of the file as last seen, else empty
};
