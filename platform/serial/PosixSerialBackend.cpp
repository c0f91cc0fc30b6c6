#include "serial/PosixSerialBackend.h"

// termios2 lives in the kernel's own header, which cannot be mixed with <termios.h>.
#include <asm/termbits.h>
#include <linux/serial.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Interrupts a watcher thread blocked in TIOCMIWAIT. SIGURG does nothing by default, so our
// handler harms nobody; it is installed also where the process inherited the signal ignored,
// which would not interrupt the wait, and the watcher unblocks it for itself.
static int WakeSignal()
{
    static const int Signal = [] {
        struct sigaction current {};
        if (sigaction(SIGURG, nullptr, &current) == 0 &&
            ((current.sa_flags & SA_SIGINFO) == 0 &&
             (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN))) {
            struct sigaction action {};
            action.sa_handler = [](int) {};
            sigemptyset(&action.sa_mask);
            // No SA_RESTART: the blocked ioctl must return with EINTR.
            action.sa_flags = 0;
            sigaction(SIGURG, &action, nullptr);
        }
        return SIGURG;
    }();
    return Signal;
}

static const struct {
    std::uint32_t Rate;
    unsigned Code;
} StandardRates[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

static unsigned RateCode(std::uint32_t Rate)
{
    for (const auto &r : StandardRates)
        if (r.Rate == Rate)
            return r.Code;
    return BOTHER;
}

// A UART runs a rate a little off what was asked; beyond this the frames no longer arrive.
static bool RateClose(std::uint32_t Asked, std::uint32_t Got)
{
    const std::uint64_t diff = Asked > Got ? Asked - Got : Got - Asked;
    return diff * 50 <= Asked;
}

static bool Ioctl(int File, unsigned long Request, void *Argument)
{
    int r;
    do
        r = ::ioctl(File, Request, Argument);
    while (r < 0 && errno == EINTR);
    return r == 0;
}

TPosixSerialBackend::TPosixSerialBackend() = default;

TPosixSerialBackend::~TPosixSerialBackend()
{
    Close();
}

bool TPosixSerialBackend::Open(const QString &Path)
{
    if (FFile >= 0) {
        errno = EBUSY;
        return false;
    }
    const QByteArray path = Path.toLocal8Bit();
    const int file = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return false;
    const auto fail = [file](int Error) {
        ::close(file);
        errno = Error;
        return false;
    };
    struct stat info {};
    if (::fstat(file, &info) != 0 || !S_ISCHR(info.st_mode))
        return fail(ENOTTY);
    termios2 t{};
    if (!Ioctl(file, TCGETS2, &t))
        return fail(ENOTTY);
    // The advisory lock also holds against root, whom the kernel's exclusive mode lets in.
    if (::flock(file, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    Ioctl(file, TIOCEXCL, nullptr);

    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Edge-triggered input: one event per arrival, not one per poll while bytes wait.
    epoll_event input{};
    input.events = EPOLLIN | EPOLLPRI | EPOLLET;
    input.data.fd = file;
    epoll_event woken{};
    woken.events = EPOLLIN;
    woken.data.fd = wake;
    if (epoll < 0 || wake < 0 || ::epoll_ctl(epoll, EPOLL_CTL_ADD, file, &input) != 0 ||
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &woken) != 0) {
        const int error = errno;
        if (epoll >= 0)
            ::close(epoll);
        if (wake >= 0)
            ::close(wake);
        Ioctl(file, TIOCNXCL, nullptr);
        return fail(error);
    }
    FFile = file;
    FEpoll = epoll;
    FWake = wake;
    FStop = false;
    FPosted = 0;
    FLevelsApplied = false;
    FModemChecked = false;
    FModemPolling = false;
    {
        std::lock_guard<std::mutex> guard(FStatusLock);
        serial_icounter_struct counts{};
        FHaveCounts = Ioctl(file, TIOCGICOUNT, &counts);
        FCounts = {counts.cts,
                   counts.dsr,
                   counts.rng,
                   counts.dcd,
                   counts.frame + counts.parity + counts.overrun + counts.buf_overrun,
                   counts.brk};
        FLastLines = 0;
        ReadModemLines(FLastLines);
    }
    // The frame format is whatever the device had; keep it as the base of the first change.
    GetLineSettings(FSettings);
    return true;
}

void TPosixSerialBackend::Close()
{
    if (FFile < 0)
        return;
    StopLineWait();
    StopModemWatch();
    // Drop the exclusive mode: a pseudo-terminal keeps it past our close.
    Ioctl(FFile, TIOCNXCL, nullptr);
    const int wake = FWake.exchange(-1);
    ::close(wake);
    ::close(FEpoll);
    FEpoll = -1;
    // Forget the number before it is given back: nothing of ours may reach its next owner.
    const int file = FFile;
    FFile = -1;
    ::close(file);
}

bool TPosixSerialBackend::SetLineSettings(const TSerialLineSettings &Settings)
{
    if (FFile < 0) {
        errno = EBADF;
        return false;
    }
    // What a UART cannot send: 4 data bits, 1.5 stop bits but with 5 data bits, 2 stop bits
    // with 5 (the hardware makes 1.5 of them).
    if (Settings.BaudRate == 0 || Settings.ByteSize < 5 || Settings.ByteSize > 8 ||
        (Settings.StopBits == TLineStopBits::OneAndHalf && Settings.ByteSize != 5) ||
        (Settings.StopBits == TLineStopBits::Two && Settings.ByteSize == 5)) {
        errno = EINVAL;
        return false;
    }
    termios2 old{};
    if (!Ioctl(FFile, TCGETS2, &old))
        return false;
    termios2 t = old;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &=
        ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= CREAD | CLOCAL;
    static const unsigned Sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= Sizes[Settings.ByteSize - 5];
    switch (Settings.Parity) {
    case TLineParity::None:
        break;
    case TLineParity::Odd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case TLineParity::Even:
        t.c_cflag |= PARENB;
        break;
    case TLineParity::Mark:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case TLineParity::Space:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    }
    if (Settings.StopBits != TLineStopBits::One)
        t.c_cflag |= CSTOPB;
    if (Settings.OutxCtsFlow || Settings.RtsControl == TLineControl::Handshake)
        t.c_cflag |= CRTSCTS;
    if (Settings.ParityCheck)
        t.c_iflag |= INPCK;
    if (Settings.OutX)
        t.c_iflag |= IXON;
    if (Settings.InX)
        t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(Settings.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(Settings.XoffChar);
    // With O_NONBLOCK, VMIN 1 makes an empty read fail with EAGAIN, so that a read of 0 bytes
    // means the device hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cflag |= RateCode(Settings.BaudRate);
    t.c_ispeed = t.c_ospeed = Settings.BaudRate;
    if (!Ioctl(FFile, TCSETS2, &t))
        return false;

    // The kernel drops what the device cannot do without saying so: a driver without mark and
    // space parity loses CMSPAR, one that cannot make the rate runs another. (A pseudo-terminal
    // always runs 8 bits without parity, which harms nobody.)
    termios2 got{};
    const bool kept = Ioctl(FFile, TCGETS2, &got) &&
                      (got.c_cflag & CMSPAR) == (t.c_cflag & CMSPAR) &&
                      RateClose(Settings.BaudRate, got.c_ospeed);
    if (!kept) {
        Ioctl(FFile, TCSETS2, &old);
        errno = EINVAL;
        return false;
    }

    // The output levels follow their setting only when it changes, so that a new rate on an
    // open line leaves DTR and RTS as the program set them. A handshake line starts high: the
    // input queue has room, and a modem on hardware flow control sends nothing while RTS is
    // low (with CRTSCTS the kernel takes RTS over from here). A toggled RTS rests low.
    if (!FLevelsApplied || Settings.DtrControl != FSettings.DtrControl)
        SetDTR(Settings.DtrControl != TLineControl::Disable);
    if (!FLevelsApplied || Settings.RtsControl != FSettings.RtsControl)
        SetRTS(Settings.RtsControl == TLineControl::Enable ||
               Settings.RtsControl == TLineControl::Handshake);
    FLevelsApplied = true;
    FSettings = Settings;
    return true;
}

bool TPosixSerialBackend::GetLineSettings(TSerialLineSettings &Settings)
{
    termios2 t{};
    if (FFile < 0 || !Ioctl(FFile, TCGETS2, &t))
        return false;
    Settings = FSettings;
    Settings.BaudRate = t.c_ospeed;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        Settings.ByteSize = 5;
        break;
    case CS6:
        Settings.ByteSize = 6;
        break;
    case CS7:
        Settings.ByteSize = 7;
        break;
    default:
        Settings.ByteSize = 8;
        break;
    }
    if (!(t.c_cflag & PARENB))
        Settings.Parity = TLineParity::None;
    else if (t.c_cflag & CMSPAR)
        Settings.Parity = t.c_cflag & PARODD ? TLineParity::Mark : TLineParity::Space;
    else
        Settings.Parity = t.c_cflag & PARODD ? TLineParity::Odd : TLineParity::Even;
    if (!(t.c_cflag & CSTOPB))
        Settings.StopBits = TLineStopBits::One;
    else
        Settings.StopBits = Settings.ByteSize == 5 ? TLineStopBits::OneAndHalf : TLineStopBits::Two;
    Settings.ParityCheck = t.c_iflag & INPCK;
    Settings.OutX = t.c_iflag & IXON;
    Settings.InX = t.c_iflag & IXOFF;
    Settings.XonChar = static_cast<char>(t.c_cc[VSTART]);
    Settings.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    if (!(t.c_cflag & CRTSCTS)) {
        Settings.OutxCtsFlow = false;
        if (Settings.RtsControl == TLineControl::Handshake)
            Settings.RtsControl = TLineControl::Disable;
    } else if (!Settings.OutxCtsFlow && Settings.RtsControl != TLineControl::Handshake) {
        Settings.OutxCtsFlow = true;
        Settings.RtsControl = TLineControl::Handshake;
    }
    return true;
}

bool TPosixSerialBackend::SetQueueSizes(std::uint32_t Input, std::uint32_t)
{
    // The kernel's tty buffers have a fixed size; the input size still tells when the queue
    // counts as 80 % full.
    if (!Purge(true, true))
        return false;
    FInputSize = Input;
    return true;
}

void TPosixSerialBackend::GetQueueSizes(std::uint32_t &Input, std::uint32_t &Output)
{
    Input = Output = 0;
}

bool TPosixSerialBackend::QueueCounts(std::uint32_t &Input, std::uint32_t &Output)
{
    int in = 0, out = 0;
    if (FFile < 0) {
        errno = EBADF;
        return false;
    }
    if (!Ioctl(FFile, TIOCINQ, &in) || !Ioctl(FFile, TIOCOUTQ, &out))
        return false;
    Input = static_cast<std::uint32_t>(in);
    Output = static_cast<std::uint32_t>(out);
    return true;
}

bool TPosixSerialBackend::Purge(bool Input, bool Output)
{
    if (FFile < 0) {
        errno = EBADF;
        return false;
    }
    if (!Input && !Output)
        return true;
    const long which = Input && Output ? TCIOFLUSH : Input ? TCIFLUSH : TCOFLUSH;
    int r;
    do
        r = ::ioctl(FFile, TCFLSH, which);
    while (r < 0 && errno == EINTR);
    return r == 0;
}

std::ptrdiff_t TPosixSerialBackend::Read(void *Buffer, std::size_t Count)
{
    if (FFile < 0) {
        errno = EBADF;
        return -1;
    }
    if (Count == 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(FFile, Buffer, Count);
        if (n > 0)
            return n;
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return 0;
        return -1;
    }
}

std::ptrdiff_t TPosixSerialBackend::Write(const void *Buffer, std::size_t Count)
{
    if (FFile < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        const ssize_t n = ::write(FFile, Buffer, Count);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return 0;
        return -1;
    }
}

static void WaitFor(int File, short Events, int Microseconds)
{
    if (File < 0)
        return;
    pollfd p{File, Events, 0};
    const timespec limit{Microseconds / 1000000, (Microseconds % 1000000) * 1000L};
    ::ppoll(&p, 1, &limit, nullptr);
}

void TPosixSerialBackend::WaitReadable(int Microseconds)
{
    WaitFor(FFile, POLLIN, Microseconds);
}

void TPosixSerialBackend::WaitWritable(int Microseconds)
{
    WaitFor(FFile, POLLOUT, Microseconds);
}

bool TPosixSerialBackend::SetBreak(bool On)
{
    return FFile >= 0 && Ioctl(FFile, On ? TIOCSBRK : TIOCCBRK, nullptr);
}

bool TPosixSerialBackend::SetDTR(bool On)
{
    int bits = TIOCM_DTR;
    return FFile >= 0 && Ioctl(FFile, On ? TIOCMBIS : TIOCMBIC, &bits);
}

bool TPosixSerialBackend::SetRTS(bool On)
{
    int bits = TIOCM_RTS;
    return FFile >= 0 && Ioctl(FFile, On ? TIOCMBIS : TIOCMBIC, &bits);
}

bool TPosixSerialBackend::GetModemStatus(unsigned &Lines)
{
    return ReadModemLines(Lines);
}

bool TPosixSerialBackend::ReadModemLines(unsigned &Lines)
{
    int bits = 0;
    if (FFile < 0 || !Ioctl(FFile, TIOCMGET, &bits))
        return false;
    Lines = (bits & TIOCM_CTS ? SerialLineCTS : 0) | (bits & TIOCM_DSR ? SerialLineDSR : 0) |
            (bits & TIOCM_RNG ? SerialLineRing : 0) | (bits & TIOCM_CD ? SerialLineCarrier : 0);
    return true;
}

void TPosixSerialBackend::PostLineEvents(unsigned Events)
{
    FPosted |= Events;
    const int wake = FWake;
    if (wake >= 0)
        ::eventfd_write(wake, 1);
}

void TPosixSerialBackend::StopLineWait()
{
    FStop = true;
    PostLineEvents(0);
}

unsigned TPosixSerialBackend::InputEvents()
{
    unsigned events = LineEventChar;
    // Set under the device lock by a buffer change; the event thread reads it without.
    const std::uint64_t size = FInputSize.load();
    if (size > 0) {
        int queued = 0;
        if (Ioctl(FFile, TIOCINQ, &queued) && std::uint64_t(queued) * 5 >= size * 4)
            events |= LineEventRx80Full;
    }
    std::lock_guard<std::mutex> guard(FStatusLock);
    serial_icounter_struct counts{};
    if (FHaveCounts && Ioctl(FFile, TIOCGICOUNT, &counts)) {
        const int errors = counts.frame + counts.parity + counts.overrun + counts.buf_overrun;
        if (errors != FCounts.Errors)
            events |= LineEventError;
        if (counts.brk != FCounts.Breaks)
            events |= LineEventBreak;
        FCounts.Errors = errors;
        FCounts.Breaks = counts.brk;
    }
    return events;
}

unsigned TPosixSerialBackend::ModemEvents()
{
    std::lock_guard<std::mutex> guard(FStatusLock);
    unsigned events = 0;
    unsigned lines = 0;
    const bool haveLines = ReadModemLines(lines);
    serial_icounter_struct counts{};
    if (FHaveCounts && Ioctl(FFile, TIOCGICOUNT, &counts)) {
        // The counters catch a line that went and came back before we looked.
        events = ModemLineEvents((counts.cts != FCounts.CTS ? SerialLineCTS : 0) |
                                 (counts.dsr != FCounts.DSR ? SerialLineDSR : 0) |
                                 (counts.rng != FCounts.Ring ? SerialLineRing : 0) |
                                 (counts.dcd != FCounts.Carrier ? SerialLineCarrier : 0));
        FCounts.CTS = counts.cts;
        FCounts.DSR = counts.dsr;
        FCounts.Ring = counts.rng;
        FCounts.Carrier = counts.dcd;
    } else if (haveLines) {
        events = ModemLineEvents(lines ^ FLastLines);
    }
    if (haveLines)
        FLastLines = lines;
    return events;
}

void TPosixSerialBackend::StartModemWatch()
{
    FModemChecked = true;
    unsigned lines = 0;
    // A line without modem signals (a pseudo-terminal) has nothing to watch.
    if (!ReadModemLines(lines))
        return;
    WakeSignal();
    FWatchStop = false;
    FWatchDone = false;
    FWatcher = std::thread([this] { ModemWatch(); });
}

void TPosixSerialBackend::ModemWatch()
{
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, WakeSignal());
    ::pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    while (!FWatchStop) {
        int r;
        r = ::ioctl(FFile, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CD);
        if (r == 0) {
            const unsigned events = ModemEvents();
            if (events)
                PostLineEvents(events);
            continue;
        }
        if (errno == EINTR)
            continue;
        // No TIOCMIWAIT in this driver: the waiting thread looks at the lines itself. Any other
        // failure is the device going away, which the waiting thread sees as a hang-up.
        if (errno == ENOTTY || errno == EINVAL || errno == ENOSYS || errno == 515) {
            FModemPolling = true;
            PostLineEvents(0);
        }
        break;
    }
    FWatchDone = true;
}

void TPosixSerialBackend::StopModemWatch()
{
    if (!FWatcher.joinable())
        return;
    FWatchStop = true;
    // The signal may come just before the thread enters the ioctl: send it until it is out.
    while (!FWatchDone) {
        ::pthread_kill(FWatcher.native_handle(), WakeSignal());
        for (int i = 0; i < 10 && !FWatchDone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FWatcher.join();
}

TLineWait TPosixSerialBackend::WaitLineEvents(unsigned Watch, unsigned &Events)
{
    Events = 0;
    if (FFile < 0)
        return TLineWait::Failed;
    if ((Watch & LineEventsModem) && !FModemChecked)
        StartModemWatch();
    for (;;) {
        if (FStop)
            return TLineWait::Stopped;
        const unsigned posted = FPosted.exchange(0) & Watch;
        if (posted) {
            Events = posted;
            return TLineWait::Events;
        }
        const bool polling = FModemPolling && (Watch & LineEventsModem);
        epoll_event ready[4];
        const int n = ::epoll_wait(FEpoll, ready, 4, polling ? 20 : -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return TLineWait::Failed;
        }
        unsigned events = 0;
        for (int i = 0; i < n; ++i) {
            if (ready[i].data.fd == FWake) {
                eventfd_t count;
                ::eventfd_read(FWake, &count);
                continue;
            }
            if (ready[i].events & (EPOLLHUP | EPOLLERR))
                return TLineWait::Failed;
            if (ready[i].events & EPOLLIN)
                events |= InputEvents();
        }
        if (polling)
            events |= ModemEvents();
        events &= Watch;
        if (events) {
            Events = events | (FPosted.exchange(0) & Watch);
            return TLineWait::Events;
        }
    }
}
