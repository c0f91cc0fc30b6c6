/*
 * Keeps the parsed tree of each hive file in memory and lets callers work on it under a per-hive
 * mutex. Reads and writes both pass through Refresh, which compares the file's stamp and then its
 * bytes with the remembered ones and calls Load when they differ or nothing is loaded. Write adds
 * a lock between processes, formats the changed tree and hands the bytes to WriteFileAtomically.
 * While m_loaded is false, the remembered state is not relied on.
 */
#include "registry/RegistryHive.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void FailIo(const QString &what, const QString &fileName, int error)
{
    throw ERegistryException(QStringLiteral("%1 %2: %3").arg(what, fileName, ErrnoText(error)));
}

// Owns one descriptor and closes it also when an exception leaves the scope; a negative number
// stands for none.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

long long MtimeNs(const struct stat &st)
{
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

long long NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

QByteArray ReadAll(int fd, const QString &fileName)
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            FailIo(QStringLiteral("Cannot read"), fileName, errno);
        if (n == 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

} // namespace

RegistryHive &RegistryHive::Of(HKEY root)
{
    static std::mutex mutex;
    // Keyed by file name, because RegistryHiveFile may name another file for the same root later.
    // Entries are never removed, so a returned reference stays valid as the map grows.
    static std::map<QString, std::unique_ptr<RegistryHive>> hives;

    const QString fileName = RegistryHiveFile(root);
    const QString rootName = root == HKEY_LOCAL_MACHINE ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                                        : QStringLiteral("HKEY_CURRENT_USER");
    std::lock_guard lock(mutex);
    auto &hive = hives[fileName];
    if (!hive) {
        // The machine's settings are read by every user; the user's are the user's own.
        const mode_t mode = root == HKEY_LOCAL_MACHINE ? 0644 : 0600;
        hive.reset(new RegistryHive(fileName, rootName, mode));
    }
    return *hive;
}

RegistryHive::RegistryHive(QString fileName, QString rootName, mode_t newFileMode)
    : m_fileName(std::move(fileName)), m_rootName(std::move(rootName)), m_newFileMode(newFileMode)
{}

// The mutex is held while f runs and is not recursive, so f must not call Read or Write on the
// same hive.
void RegistryHive::Read(const std::function<void(const RegKeyNode &)> &f)
{
    std::lock_guard lock(m_mutex);
    Refresh(false);
    f(m_tree);
}

void RegistryHive::Refresh(bool force)
{
    const QByteArray path = QFile::encodeName(m_fileName);
    struct stat st {};
    Stamp stamp;
    if (::stat(path.constData(), &st) == 0) {
        stamp = {true, st.st_dev, st.st_ino, st.st_size, MtimeNs(st)};
    } else if (errno != ENOENT) {
        FailIo(QStringLiteral("Cannot read"), m_fileName, errno);
    }
    // A file replaced within the same clock tick can carry a recycled inode, the same size
    // and the same time stamp; for a fresh file the contents decide instead.
    const bool recent = stamp.Exists && NowNs() - stamp.MtimeNs < 2000000000LL;
    // A file changed 1 second ago is read again even if its stamp is equal; one changed 3 seconds
    // ago is not. A remembered parse error is raised again without parsing.
    if (!force && m_loaded && stamp == m_stamp && !recent) {
        if (!m_error.isEmpty())
            throw ERegistryException(m_error);
        return;
    }

    QByteArray bytes;
    if (stamp.Exists) {
        FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0 && errno != ENOENT)
            FailIo(QStringLiteral("Cannot read"), m_fileName, errno);
        if (fd.get() >= 0) {
            if (::fstat(fd.get(), &st) != 0)
                FailIo(QStringLiteral("Cannot read"), m_fileName, errno);
            // The file may have been replaced between stat and open, so the stamp is taken anew
            // from the descriptor that is read.
            stamp = {true, st.st_dev, st.st_ino, st.st_size, MtimeNs(st)};
            bytes = ReadAll(fd.get(), m_fileName);
        } else {
            stamp = Stamp{};
        }
    }
    if (m_loaded && bytes == m_bytes) {
        m_stamp = stamp;
        if (!m_error.isEmpty())
            throw ERegistryException(m_error);
        return;
    }
    Load(bytes, stamp);
}

void RegistryHive::Load(const QByteArray &bytes, const Stamp &stamp)
{
    // Stamp and bytes are remembered before parsing, so a broken file is parsed once and its error
    // repeated until the contents change.
    m_stamp = stamp;
    m_bytes = bytes;
    m_loaded = true;
    m_error.clear();
    // Built aside, so that a failure halfway leaves m_tree as it was; m_error then keeps Refresh
    // from handing out that older tree.
    RegKeyNode tree;
    try {
        // An empty file holds nothing that a rewrite could lose.
        if (!bytes.trimmed().isEmpty()) {
            const std::vector<RegFileSection> sections = RegParseFile(bytes, m_fileName);
            std::vector<const RegFileSection *> own;
            for (const RegFileSection &section : sections) {
                if (section.Root.compare(m_rootName, Qt::CaseInsensitive) != 0) {
                    throw ERegistryException(QStringLiteral("%1:%2: key outside %3")
                                                 .arg(m_fileName)
                                                 .arg(section.Line)
                                                 .arg(m_rootName));
                }
                own.push_back(&section);
            }
            RegApplySections(tree, own);
        }
    } catch (const ERegistryException &e) {
        m_error = e.Message;
        throw;
    }
    m_tree = std::move(tree);
}

void RegistryHive::Write(const std::function<bool(RegKeyNode &)> &f)
{
    std::lock_guard lock(m_mutex);
    const QFileInfo info(m_fileName);
    if (!QDir().mkpath(info.absolutePath()))
        FailIo(QStringLiteral("Cannot create the folder of"), m_fileName, errno);
    const QByteArray path = QFile::encodeName(m_fileName);
    struct stat st {};
    const bool exists = ::stat(path.constData(), &st) == 0;
    // Rename needs write permission on the folder, not on the file, so without this check a
    // read-only hive would be replaced.
    if (exists && ::access(path.constData(), W_OK) != 0)
        FailIo(QStringLiteral("Cannot write"), m_fileName, errno);
    const mode_t mode = exists ? (st.st_mode & 07777) : m_newFileMode;

    // The lock sits on a separate file because each rename gives the hive a new inode, and a lock
    // on the old one would not stop the next writer. It is released when lockFd closes, on return
    // or exception.
    const QByteArray lockName = path + ".lock";
    FileDescriptor lockFd(::open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (lockFd.get() < 0)
        FailIo(QStringLiteral("Cannot lock"), m_fileName, errno);
    while (::flock(lockFd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            FailIo(QStringLiteral("Cannot lock"), m_fileName, errno);
    }

    // Must come after the lock, so that values written by another process while this one waited
    // are kept. A file that does not parse raises here, before anything is written.
    Refresh(true);
    // Until the change is on disk the tree in memory may differ from the file.
    m_loaded = false;
    // When f returns false it must have left the tree unchanged, as the tree is trusted again. If
    // f or the write raises, m_loaded stays false and the next Refresh rebuilds the tree from
    // disk.
    if (!f(m_tree)) {
        m_loaded = true;
        return;
    }
    const QByteArray bytes = RegFormatTree(m_rootName, {}, m_tree);
    WriteFileAtomically(m_fileName, bytes, mode);
    if (::stat(path.constData(), &st) != 0)
        FailIo(QStringLiteral("Cannot read"), m_fileName, errno);
    m_stamp = {true, st.st_dev, st.st_ino, st.st_size, MtimeNs(st)};
    m_bytes = bytes;
    m_error.clear();
    m_loaded = true;
}

void RegistryHive::WriteFileAtomically(const QString &fileName, const QByteArray &bytes,
                                       mode_t mode)
{
    const QFileInfo info(fileName);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                                        info.fileName() + QStringLiteral(".XXXXXX"));
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        FailIo(QStringLiteral("Cannot write"), fileName, errno);

    const auto fail = [&](int error) {
        ::unlink(temp.constData());
        FailIo(QStringLiteral("Cannot write"), fileName, error);
    };
    qsizetype done = 0;
    // A write may take only part of the data: if 4096 of 10000 bytes are taken, the next call
    // starts at 4096 with 5904 left.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(errno);
        done += n;
    }
    // Mode and contents reach the disk before the rename, so the final name never stands for a
    // half-written file or one with mkostemp's own mode.
    if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0)
        fail(errno);
    // Ownership is given up first, so the destructor does not close the same number again.
    if (::close(fd.release()) != 0)
        fail(errno);
    if (::rename(temp.constData(), target.constData()) != 0)
        fail(errno);
    // The rename itself is only durable once the folder is.
    FileDescriptor dir(::open(QFile::encodeName(info.absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}
