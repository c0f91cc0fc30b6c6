/*
 * Opens, locks, resizes, reads and maps files through POSIX calls, and turns a failed access to a
 * mapped page into a return value. A descriptor from either opening function carries an flock
 * until it is closed; the length given to MapFileView must go back to UnmapFileView. Code run
 * through AccessMappedMemory may touch a view whose file has shrunk: a process-wide SIGBUS handler
 * jumps back to the target its thread has set.
 */
#include "FileMapping.h"

#include <QFile>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenMappableFile(const QString &FileName, int Access, bool Exclusive)
{
    static const int Flags[3] = {O_RDONLY, O_WRONLY, O_RDWR};
    // Access indexes Flags: 0 reads, 1 writes, 2 does both. A shared mapping needs read access, so
    // MapFileView fails on a descriptor opened with 1.
    if (Access < 0 || Access > 2)
        return -1;
    const int fd = ::open(QFile::encodeName(FileName).constData(), Flags[Access] | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, (Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int CreateMappableFile(const QString &FileName)
{
    // Lock before emptying: a file someone else holds must not lose its content.
    const int fd =
        ::open(QFile::encodeName(FileName).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void CloseMappableFile(int Fd)
{
    if (Fd >= 0)
        ::close(Fd);
}

qint64 MappableFileLength(int Fd)
{
    struct stat st;
    if (::fstat(Fd, &st) != 0)
        return -1;
    return st.st_size;
}

qint64 ReadMappableFile(int Fd, qint64 Offset, void *To, qint64 Length)
{
    qint64 done = 0;
    while (done < Length) {
        const ssize_t part = ::pread(Fd, static_cast<char *>(To) + done, size_t(Length - done),
                                     off_t(Offset + done));
        if (part < 0 && errno == EINTR)
            continue;
        if (part < 0)
            return -1;
        // End of file: the count returned is then shorter than Length, without being an error.
        if (part == 0)
            break;
        done += part;
    }
    return done;
}

bool ResizeMappableFile(int Fd, qint64 Length)
{
    return ::ftruncate(Fd, Length) == 0;
}

void *MapFileView(int Fd, qint64 Length, bool Writable)
{
    if (Length <= 0)
        return nullptr;
    void *view =
        ::mmap(nullptr, size_t(Length), PROT_READ | (Writable ? PROT_WRITE : 0), MAP_SHARED, Fd, 0);
    if (view == MAP_FAILED)
        return nullptr;
    // Lines are read front to back: let the kernel read ahead generously.
    ::madvise(view, size_t(Length), MADV_SEQUENTIAL);
    return view;
}

void UnmapFileView(void *View, qint64 Length)
{
    if (View)
        ::munmap(View, size_t(Length));
}

void ForgetMappedPages(void *View, qint64 Offset, qint64 Length)
{
    static const qint64 Page = ::sysconf(_SC_PAGESIZE);
    if (!View || Length <= 0 || Page <= 0)
        return;
    // Rounded inward, so pages shared with neighbouring bytes stay: with 4096-byte pages, offset
    // 5000 and length 10000 give 8192 to 12288, one page.
    const qint64 from = (Offset + Page - 1) / Page * Page;
    const qint64 to = (Offset + Length) / Page * Page;
    if (to > from)
        ::madvise(static_cast<char *>(View) + from, size_t(to - from), MADV_DONTNEED);
}

void PrepareMappedPages(void *View, qint64 Offset, qint64 Length)
{
#ifdef MADV_POPULATE_READ
    static const qint64 Page = ::sysconf(_SC_PAGESIZE);
    if (!View || Length <= 0 || Page <= 0)
        return;
    // Rounded outward, to cover every byte asked for: offset 5000 and length 10000 give 4096 to
    // 16384, three pages of 4096.
    const qint64 from = Offset / Page * Page;
    const qint64 to = (Offset + Length + Page - 1) / Page * Page;
    ::madvise(static_cast<char *>(View) + from, size_t(to - from), MADV_POPULATE_READ);
#else
    Q_UNUSED(View);
    Q_UNUSED(Offset);
    Q_UNUSED(Length);
#endif
}

namespace {

// Per thread, because a fault's SIGBUS goes to the thread that caused it; null outside a guarded
// access.
thread_local sigjmp_buf *GuardedJump = nullptr;
struct sigaction PreviousBusAction;

void OnBusError(int, siginfo_t *, void *)
{
    if (GuardedJump)
        siglongjmp(*GuardedJump, 1);
    // Not a guarded read: give the signal back its previous meaning and let the faulting
    // instruction run again under it.
    ::sigaction(SIGBUS, &PreviousBusAction, nullptr);
}

void InstallBusHandler()
{
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    // SA_NODEFER keeps SIGBUS unblocked after the jump out of the handler.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &PreviousBusAction);
}

} // namespace

// A fault leaves Access by siglongjmp, without unwinding, so Access must not hold locks or objects
// that need their destructors at that point.
bool AccessMappedMemory(void (*Access)(void *), void *Context)
{
    static std::once_flag installed;
    std::call_once(installed, InstallBusHandler);
    sigjmp_buf jump;
    // Guards may nest: both ways out restore the outer target, or a later fault would jump into a
    // frame that has already returned.
    sigjmp_buf *const outer = GuardedJump;
    if (sigsetjmp(jump, 0) != 0) {
        GuardedJump = outer;
        return false;
    }
    GuardedJump = &jump;
    Access(Context);
    GuardedJump = outer;
    return true;
}
