#pragma once
// A FIFO where a file is expected, watched from a thread of its own: a reader that opens it is
// seen and let go at once (its open returns and it reads the end of the file), so that a test
// of code that opens it fails on what it saw rather than waiting for ever.

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TFifoWatch {
public:
    explicit TFifoWatch(const QString &Path) : FPath(QFile::encodeName(Path))
    {
        FMade = ::mkfifo(FPath.constData(), 0600) == 0;
        if (FMade)
            FThread = std::thread([this] { Watch(); });
    }
    ~TFifoWatch()
    {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FStop = true;
        }
        FWake.notify_all();
        if (FThread.joinable())
            FThread.join();
    }
    TFifoWatch(const TFifoWatch &) = delete;
    TFifoWatch &operator=(const TFifoWatch &) = delete;

    bool Made() const { return FMade; }
    // Whether anything opened the FIFO for reading since it was made.
    bool Opened() const { return FOpened; }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(FLock);
        while (!FStop) {
            // Without a reader a writer's open that does not wait fails (ENXIO).
            const int fd = ::open(FPath.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                FOpened = true;
                ::close(fd);
            }
            FWake.wait_for(lock, std::chrono::milliseconds(20));
        }
    }

    const QByteArray FPath;
    bool FMade = false;
    std::atomic<bool> FOpened{false};
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStop = false;
    std::thread FThread;
};
