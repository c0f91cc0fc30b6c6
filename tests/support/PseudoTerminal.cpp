/*
 * Opens a raw pseudo-terminal pair and moves bytes through its master side. The master does not
 * block, so Send and the two receive methods wait with poll and decide themselves when to give up.
 * Both descriptors close on exec, so started programs do not keep the line open.
 */
#include "PseudoTerminal.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

TPseudoTerminal::TPseudoTerminal()
{
    char name[128] = {};
    termios raw{};
    // Raw mode turns off echo and newline translation, so bytes pass unchanged.
    cfmakeraw(&raw);
    if (::openpty(&FMaster, &FSlave, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
    ::fcntl(FMaster, F_SETFD, FD_CLOEXEC);
    ::fcntl(FSlave, F_SETFD, FD_CLOEXEC);
    FSlavePath = QString::fromLocal8Bit(name);
}

TPseudoTerminal::~TPseudoTerminal()
{
    // HangUp resets FMaster to -1, so an earlier call by the test does no harm.
    HangUp();
    if (FSlave >= 0)
        ::close(FSlave);
}

void TPseudoTerminal::Send(const QByteArray &Bytes)
{
    qsizetype done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = ::write(FMaster, Bytes.constData() + done, Bytes.size() - done);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            throw std::runtime_error("pseudo-terminal write failed");
        } else {
            // The line's buffer is full: wait up to 100 ms for room, then try again.
            pollfd p{FMaster, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

static std::int64_t Now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QByteArray TPseudoTerminal::Receive(int Count, int Milliseconds)
{
    QByteArray bytes;
    const std::int64_t end = Now() + Milliseconds;
    while (bytes.size() < Count) {
        char buffer[4096];
        // Asks for no more than is still missing, so later bytes stay for the next call.
        const ssize_t n =
            ::read(FMaster, buffer, std::min<qsizetype>(sizeof buffer, Count - bytes.size()));
        if (n > 0) {
            bytes.append(buffer, n);
            continue;
        }
        const std::int64_t left = end - Now();
        if (left <= 0)
            break;
        pollfd p{FMaster, POLLIN, 0};
        ::poll(&p, 1, int(left));
    }
    return bytes;
}

QByteArray TPseudoTerminal::ReceiveUntilQuiet(int QuietMilliseconds)
{
    QByteArray bytes;
    for (;;) {
        pollfd p{FMaster, POLLIN, 0};
        // The quiet time starts anew after each piece, so the total wait has no fixed limit.
        if (::poll(&p, 1, QuietMilliseconds) <= 0)
            return bytes;
        char buffer[4096];
        const ssize_t n = ::read(FMaster, buffer, sizeof buffer);
        if (n <= 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

void TPseudoTerminal::HangUp()
{
    if (FMaster >= 0) {
        ::close(FMaster);
        FMaster = -1;
    }
}
