#include "FuzzSupport.h"

#include "ModbusObj.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static std::unique_ptr<QTemporaryDir> Folder;

// AddressSanitizer keeps freed blocks out of use for a while to catch their later use. With its
// 256 MB every input works in pages the kernel has to map afresh, which costs more than the
// reader itself; 16 MB still hold far more than one input frees. ASAN_OPTIONS adds to these.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=16";
}

// A thread that starts while an input runs (the fuzzer's own memory watcher, or a port's event
// thread) asks glibc for its stack with pthread_getattr_np before the sanitizer knows where that
// stack is. A leak check in that moment sees the attributes' block, referenced only from the
// unknown stack, as lost. Nothing of ours asks for thread attributes: the block is never ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:__pthread_attr_extension\n";
}

void FuzzInitialize(int *argc, char ***argv)
{
    // Never destroyed: the fuzzer ends the process from inside its own loop, and the objects
    // of the targets (port objects with their threads) may still use it then.
    static QCoreApplication *application = new QCoreApplication(*argc, *argv);
    (void)application;
    // In memory where there is such a file system: the readers' files are written for every
    // input, and the writers under test sync theirs.
    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    Folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/orvix-fuzz-XXXXXX"));
    if (!Folder->isValid())
        qFatal("cannot make a temporary folder");
    // The registry of the readers is the target's own, never the user's.
    qputenv("ORVIX_REGISTRY_DIR", Folder->filePath(QStringLiteral("registry")).toLocal8Bit());
}

QString FuzzFolder()
{
    return Folder->path();
}

QString FuzzFile(const QString &Name, const std::uint8_t *Bytes, std::size_t Size)
{
    // Straight to a descriptor kept open from one input to the next: this runs for every
    // input, and opening the file anew (or a QFile with its buffer) cost as much as some of
    // the readers it feeds. A reader that put a file of its own in the name's place (a save
    // over its input) left the kept one without a name: that one is opened anew.
    struct TKept {
        QString Name;
        QString Path;
        int Descriptor = -1;
    };
    static std::vector<TKept> kept;
    auto it = std::find_if(kept.begin(), kept.end(),
                           [&Name](const TKept &File) { return File.Name == Name; });
    if (it == kept.end())
        it = kept.insert(kept.end(), {Name, Folder->filePath(Name), -1});
    struct stat status {};
    if (it->Descriptor >= 0 && (::fstat(it->Descriptor, &status) != 0 || status.st_nlink == 0)) {
        ::close(it->Descriptor);
        it->Descriptor = -1;
    }
    if (it->Descriptor < 0)
        it->Descriptor = ::open(QFile::encodeName(it->Path).constData(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (it->Descriptor < 0)
        qFatal("cannot write %s", qPrintable(it->Path));
    const char *at = reinterpret_cast<const char *>(Bytes);
    off_t offset = 0;
    for (std::size_t left = Size; left > 0;) {
        const ssize_t done = ::pwrite(it->Descriptor, at, left, offset);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            qFatal("cannot write %s", qPrintable(it->Path));
        at += done;
        offset += done;
        left -= std::size_t(done);
    }
    if (::ftruncate(it->Descriptor, off_t(Size)) != 0)
        qFatal("cannot write %s", qPrintable(it->Path));
    return it->Path;
}

QByteArray TFuzzInput::Bytes(std::size_t Count)
{
    const std::size_t n = std::min(Count, FSize - std::min(FAt, FSize));
    QByteArray bytes(reinterpret_cast<const char *>(FData + FAt), qsizetype(n));
    FAt += n;
    return bytes;
}

TFuzzRequest FuzzRequestHead(TFuzzInput &Input)
{
    TFuzzRequest request;
    request.Address = Input.Byte();
    if (request.Address == 0)
        request.Address = 1;
    request.Kind = Input.Byte() % 3;
    request.Ident = Input.Word();
    return request;
}

void FuzzSendRequest(TCustomModbus &Port, const TFuzzRequest &Request)
{
    std::vector<std::uint8_t> buffer(16 + (Request.Ident & 0x3F));
    int size = int(buffer.size());
    const TByteSpan span(buffer.data(), buffer.size());
    switch (Request.Kind) {
    case 0:
        Port.GetObject(QStringLiteral("Fuzz"), Request.Address, Request.Ident, span, size, 1);
        break;
    case 1:
        size = int(Request.Ident & 0x0F);
        Port.SetObject(QStringLiteral("Fuzz"), Request.Address, Request.Ident, span, size, 1);
        break;
    default:
        size = int(Request.Ident & 0x0F);
        Port.SendPDU(QStringLiteral("Fuzz"), Request.Address, Request.Function(), span, size, 1);
        break;
    }
    if (size < 0 || std::size_t(size) > buffer.size())
        __builtin_trap();
}

// ---------------------------------------------------------------------------------------------

void TScriptedSerialBackend::SetReply(const QByteArray &Reply)
{
    std::lock_guard<std::mutex> guard(FLock);
    FReply = Reply;
    FReplyArmed = true;
    FInput.clear();
    FRead = 0;
    FWritten.clear();
}

void TScriptedSerialBackend::SetInput(const QByteArray &Input)
{
    std::lock_guard<std::mutex> guard(FLock);
    FReplyArmed = false;
    FInput = Input;
    FRead = 0;
}

QByteArray TScriptedSerialBackend::Written() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FWritten;
}

bool TScriptedSerialBackend::Open(const QString &)
{
    std::lock_guard<std::mutex> guard(FLock);
    FOpen = true;
    FStopped = false;
    return true;
}

void TScriptedSerialBackend::Close()
{
    StopLineWait();
    std::lock_guard<std::mutex> guard(FLock);
    FOpen = false;
}

bool TScriptedSerialBackend::IsOpen() const
{
    std::lock_guard<std::mutex> guard(FLock);
    return FOpen;
}

bool TScriptedSerialBackend::SetLineSettings(const TSerialLineSettings &Settings)
{
    std::lock_guard<std::mutex> guard(FLock);
    FSettings = Settings;
    return true;
}

bool TScriptedSerialBackend::GetLineSettings(TSerialLineSettings &Settings)
{
    std::lock_guard<std::mutex> guard(FLock);
    Settings = FSettings;
    return true;
}

bool TScriptedSerialBackend::SetQueueSizes(std::uint32_t, std::uint32_t)
{
    return Purge(true, true);
}

void TScriptedSerialBackend::GetQueueSizes(std::uint32_t &Input, std::uint32_t &Output)
{
    Input = Output = 0;
}

bool TScriptedSerialBackend::QueueCounts(std::uint32_t &Input, std::uint32_t &Output)
{
    std::lock_guard<std::mutex> guard(FLock);
    Input = std::uint32_t(FInput.size() - FRead);
    Output = 0;
    return true;
}

bool TScriptedSerialBackend::Purge(bool Input, bool)
{
    std::lock_guard<std::mutex> guard(FLock);
    if (Input) {
        FInput.clear();
        FRead = 0;
    }
    return true;
}

std::ptrdiff_t TScriptedSerialBackend::Read(void *Buffer, std::size_t Count)
{
    std::lock_guard<std::mutex> guard(FLock);
    const std::size_t n = std::min<std::size_t>(Count, std::size_t(FInput.size() - FRead));
    std::memcpy(Buffer, FInput.constData() + FRead, n);
    FRead += qsizetype(n);
    return std::ptrdiff_t(n);
}

std::ptrdiff_t TScriptedSerialBackend::Write(const void *Buffer, std::size_t Count)
{
    std::lock_guard<std::mutex> guard(FLock);
    FWritten.append(static_cast<const char *>(Buffer), qsizetype(Count));
    if (FReplyArmed) {
        FInput = FReply;
        FRead = 0;
        FReplyArmed = false;
    }
    return std::ptrdiff_t(Count);
}

void TScriptedSerialBackend::WaitReadable(int)
{}

void TScriptedSerialBackend::WaitWritable(int)
{}

bool TScriptedSerialBackend::SetBreak(bool)
{
    return true;
}

bool TScriptedSerialBackend::SetDTR(bool)
{
    return true;
}

bool TScriptedSerialBackend::SetRTS(bool)
{
    return true;
}

bool TScriptedSerialBackend::GetModemStatus(unsigned &Lines)
{
    std::lock_guard<std::mutex> guard(FLock);
    Lines = FLines;
    return true;
}

TLineWait TScriptedSerialBackend::WaitLineEvents(unsigned, unsigned &Events)
{
    Events = 0;
    std::unique_lock<std::mutex> held(FLock);
    FStop.wait(held, [this] { return FStopped || !FOpen; });
    return TLineWait::Stopped;
}

void TScriptedSerialBackend::StopLineWait()
{
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopped = true;
    }
    FStop.notify_all();
}
