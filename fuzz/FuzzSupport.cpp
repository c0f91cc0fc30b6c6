#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <memory>

static std::unique_ptr<QTemporaryDir> Folder;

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
}

QString FuzzFolder()
{
    return Folder->path();
}

QString FuzzFile(const QString &Name, const std::uint8_t *Bytes, std::size_t Size)
{
    const QString path = Folder->filePath(Name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char *>(Bytes), qint64(Size)) != qint64(Size))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray TFuzzInput::Bytes(std::size_t Count)
{
    const std::size_t n = std::min(Count, FSize - std::min(FAt, FSize));
    QByteArray bytes(reinterpret_cast<const char *>(FData + FAt), qsizetype(n));
    FAt += n;
    return bytes;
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
