/*
 * Runs a callback in a forked child that has first given up writing, and hands the callback's
 * return value back through the child's exit status. The child tries a Landlock ruleset, then a
 * read-only bind mount, and leaves with a reserved exit code if both fail. Both steps come after
 * the fork, so the calling process keeps its own write access. The parent waits for the child and
 * turns its wait status into a result or a negative code.
 */
#include "RefusedWrites.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Lies just above the 0 to 125 that Step may return, so the parent can tell it from a result.
constexpr int NoWay = 126;

// Every write to the file system refused from now on, for this process and its children.
bool RefuseByLandlock()
{
#ifdef SYS_landlock_create_ruleset
    landlock_ruleset_attr attr{};
    // Landlock denies a handled right unless a rule grants it. No rule is added, so each right
    // listed here is refused everywhere.
    attr.handled_access_fs = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                             LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                             LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                             LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                             LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    const int ruleset = int(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
    if (ruleset < 0)
        return false;
    // An unprivileged process may restrict itself only after no_new_privs is set, so the prctl
    // call goes first.
    const bool done = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                      syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    close(ruleset);
    return done;
#else
    return false;
#endif
}

bool WriteText(const char *Path, const QByteArray &Text)
{
    const int fd = open(Path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, Text.constData(), size_t(Text.size())) == Text.size();
    close(fd);
    return written;
}

// Folder read-only in a mount namespace of this process's own: one of a user namespace of its
// own where the process may not make one by itself.
bool RefuseByMount(const QByteArray &Folder)
{
    if (unshare(CLONE_NEWNS) != 0) {
        // Read before the unshare: in a new user namespace with no map yet, both calls would give
        // the overflow id.
        const QByteArray uid = QByteArray::number(getuid());
        const QByteArray gid = QByteArray::number(getgid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        // Without privilege the kernel takes gid_map only once setgroups is denied.
        WriteText("/proc/self/setgroups", "deny");
        // Maps id 0 inside to the caller's id outside, for a range of one: uid 1000 gives "0 1000
        // 1".
        if (!WriteText("/proc/self/uid_map", "0 " + uid + " 1") ||
            !WriteText("/proc/self/gid_map", "0 " + gid + " 1"))
            return false;
    }
    // Private propagation comes first, so that the later mounts stay out of the parent namespace.
    // The bind turns Folder into a mount point, which the read-only remount needs.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(Folder.constData(), Folder.constData(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, Folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
               0;
}

} // namespace

int RunWithWritesRefused(const QString &Folder, const std::function<int()> &Step, QString *Why)
{
    const QByteArray folder = QFile::encodeName(Folder);
    // Output still buffered would be copied by the fork and printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        *Why = QStringLiteral("no child process: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }
    if (child == 0) {
        if (!RefuseByLandlock() && !RefuseByMount(folder))
            _exit(NoWay);
        // What the parent gets when Step throws.
        int code = 125;
        try {
            code = Step();
        } catch (...) {
        }
        // _exit skips the stdio flush, so Step's output would be lost without this.
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code; Why is left untouched.
    if (!WIFEXITED(status))
        return -2;
    if (WEXITSTATUS(status) == NoWay) {
        *Why = QStringLiteral("this kernel refuses this process both Landlock and a mount "
                              "namespace: nothing stops root writing to a folder");
        return -1;
    }
    return WEXITSTATUS(status);
}
