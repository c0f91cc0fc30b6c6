// The log window through a long day of traffic: Modbus/TCP clients on loopback, each a port
// object on a thread of its own whose log lines and busy notices go to the tray form and from
// there into the log window, as in the running server. Two rounds of Frames log lines each
// (a request and its reply are two), the window hidden in the first and shown in the second.
// Prints, per round, the resident memory at its start and at its end, and how long the window
// takes to answer an accessibility read of its text (a read of the memo's accessible text
// interface queued to the window's thread, as a screen reader's call over the accessibility
// bus is, ten a second) as median, 99th percentile and maximum; beside them the clients'
// request times, which must not depend on the window.
//
//     bench_logwindow [frames per round [clients [requests per second, 0 as fast as they can]]]
//
// The defaults are a day's worth of a busy site in one go: 1,000,000 frames, 20 clients and
// 3,000 requests a second together. Offscreen unless QT_QPA_PLATFORM says otherwise; under
// xcb with an accessibility bus (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1) the reads go through
// Qt's bridge of a real desktop.

#include "BenchHome.h"
#include "BenchRelay.h"
#include "ModbusIntf.h"
#include "ModbusOnTCPObj.h"
#include "PortivaMainFrm.h"
#include "TestFrm.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double Millis(TClock::duration D)
{
    return std::chrono::duration<double, std::milli>(D).count();
}

double ResidentMB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double Percentile(std::vector<double> Values, double P)
{
    if (Values.empty())
        return 0;
    std::sort(Values.begin(), Values.end());
    const std::size_t i = std::min(Values.size() - 1, std::size_t(P * double(Values.size())));
    return Values[i];
}

// Request times in steps of 10 µs up to 100 ms (the last step holds the longer ones): a
// million of them kept one by one would be memory of the bench's own, counted in with the
// window's.
class THistogram {
public:
    void Add(double Ms)
    {
        ++FCounts[std::min<std::size_t>(std::size_t(Ms * 100), FCounts.size() - 1)];
        ++FTotal;
    }
    void Add(const THistogram &Other)
    {
        for (std::size_t i = 0; i < FCounts.size(); ++i)
            FCounts[i] += Other.FCounts[i];
        FTotal += Other.FTotal;
    }
    double Percentile(double P) const
    {
        long long seen = 0;
        for (std::size_t i = 0; i < FCounts.size(); ++i)
            if ((seen += FCounts[i]) > P * double(FTotal))
                return double(i) / 100;
        return 0;
    }

private:
    std::vector<long long> FCounts = std::vector<long long>(10'000);
    long long FTotal = 0;
};

// A tray that is there and shows nothing: the form's icon changes cost what the desktop makes
// of them, which is not the window's part.
class TBenchTray : public TTrayIcon {
public:
    bool IsAvailable() const override { return true; }
    bool SupportsBalloons() const override { return false; }
    void SetImageIndex(int Index) override { FIndex = Index; }
    int ImageIndex() const override { return FIndex; }
    void SetHint(const QString &) override {}
    void SetPopupMenu(QMenu *) override {}
    void ShowBalloon(const QString &, const QString &, int) override {}
    void Show() override {}

private:
    int FIndex = 0;
};

struct TRound {
    double StartMB = 0, EndMB = 0;
    std::vector<double> Answers; // ms
    THistogram Requests;
    int Failures = 0;
    double Seconds = 0;
};

// Frames log lines through Clients port objects at Rate requests a second (0: unpaced), while
// a reader asks the window for its text ten times a second.
TRound RunRound(QApplication &App, TMainForm &Form, int Port, long long Frames, int Clients,
                int Rate)
{
    TRound round;
    std::atomic<long long> requestsLeft{(Frames + 1) / 2};
    std::atomic<int> running{Clients};
    std::mutex lock;
    std::vector<std::thread> clients;
    const TClock::time_point start = TClock::now();
    for (int c = 0; c < Clients; ++c)
        clients.emplace_back([&, c] {
            TModbusOnTCP port(nullptr);
            port.SetHostOrAddress(QStringLiteral("127.0.0.1"));
            port.SetTCPPort(Port);
            port.SetLogNotify(Form.Handle(), WM_LOG_NOTICE);
            port.SetBusyNotify(Form.Handle(), WM_BUSY_BEGIN, WM_BUSY_END);
            port.Open();
            THistogram times;
            int failures = 0;
            const auto interval = Rate > 0
                                      ? std::chrono::nanoseconds(1'000'000'000LL * Clients / Rate)
                                      : std::chrono::nanoseconds(0);
            TClock::time_point next = TClock::now() + interval * c / Clients;
            while (requestsLeft.fetch_sub(1) > 0) {
                if (Rate > 0) {
                    std::this_thread::sleep_until(next);
                    next += interval;
                }
                std::uint8_t data[256] = {0x00, 0x00, 0x00, 0x10};
                int size = 4;
                const TClock::time_point t0 = TClock::now();
                if (!port.LockPort()) {
                    ++failures;
                    continue;
                }
                const HRESULT r = port.SendPDU(QStringLiteral("bench"), std::uint8_t(1 + c % 247),
                                               3, data, size, 1);
                port.UnlockPort();
                times.Add(Millis(TClock::now() - t0));
                if (r != 0)
                    ++failures;
            }
            // No notice may point at the port's lines once it is gone.
            port.SetLogNotify(INVALID_HWND, 0);
            port.SetBusyNotify(INVALID_HWND, 0, 0);
            SendMessage(Form.Handle(), WM_NULL, 0, 0);
            std::lock_guard guard(lock);
            round.Requests.Add(times);
            round.Failures += failures;
            --running;
        });

    // The reader: a call that the window's thread answers between the lines it draws.
    // Ten a second for a round of a few minutes, room made before memory counts.
    round.Answers.reserve(10'000);
    std::atomic<bool> reading{true}, readerDone{false};
    std::thread reader([&] {
        QObject *target = TestForm->Memo;
        while (reading) {
            const TClock::time_point t0 = TClock::now();
            int characters = -1;
            QMetaObject::invokeMethod(
                target,
                [&characters] {
                    QAccessibleInterface *memo =
                        QAccessible::queryAccessibleInterface(TestForm->Memo);
                    QAccessibleTextInterface *text = memo ? memo->textInterface() : nullptr;
                    characters = text ? text->characterCount() : 0;
                    if (text)
                        text->text(0, std::min(characters, 200));
                },
                Qt::BlockingQueuedConnection);
            round.Answers.push_back(Millis(TClock::now() - t0));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        readerDone = true;
    });

    // The first seconds fill the memo and the caches; memory counts from then on.
    bool measured = false;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, &App, [&] {
        if (!measured && requestsLeft < (Frames + 1) / 2 - 20000) {
            measured = true;
            round.StartMB = ResidentMB();
        }
        if (running == 0)
            App.quit();
    });
    sample.start(50);
    App.exec();
    for (std::thread &t : clients)
        t.join();
    // The reader's last call needs the loop.
    reading = false;
    while (!readerDone)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    reader.join();
    // Everything queued for the window drawn.
    QCoreApplication::processEvents();
    TestForm->DrawQueuedLines();
    QCoreApplication::processEvents();
    round.Seconds = std::chrono::duration<double>(TClock::now() - start).count();
    round.EndMB = ResidentMB();
    if (!measured)
        round.StartMB = round.EndMB;
    return round;
}

} // namespace

int main(int argc, char **argv)
{
    const long long frames = argc > 1 ? std::max(1000LL, std::atoll(argv[1])) : 1'000'000;
    const int clients = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 200) : 20;
    const int rate = argc > 3 ? std::max(0, std::atoi(argv[3])) : 3000;
    QTemporaryDir home;
    UseBenchHome(home);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // As under a screen reader: the widgets tell the accessibility layer of every change.
    QAccessible::setActive(true);
    TBenchRelay relay;

    {
        TChannelListServer server(ListCOM());
        TMainForm form(new TBenchTray);
        form.StartUp(&server);
        form.CreateLogWindow();
        std::printf("log window: %lld frames a round, %d clients, %s\n", frames, clients,
                    rate > 0 ? qPrintable(QStringLiteral("%1 requests/s").arg(rate)) : "unpaced");
        for (const bool shown : {false, true}) {
            if (shown)
                form.actShowExecute();
            const TRound r = RunRound(app, form, relay.Port, frames, clients, rate);
            std::printf(
                "  window %-6s  %6.1f s  memory %7.1f MB -> %7.1f MB (%+.1f MB)  answer median "
                "%.1f ms, p99 %.1f ms, max %.1f ms (%zu reads)  request median %.3f ms, p99 "
                "%.3f ms  failures %d  lines shown %d\n",
                shown ? "shown" : "hidden", r.Seconds, r.StartMB, r.EndMB, r.EndMB - r.StartMB,
                Percentile(r.Answers, 0.5), Percentile(r.Answers, 0.99),
                r.Answers.empty() ? 0.0 : *std::max_element(r.Answers.begin(), r.Answers.end()),
                r.Answers.size(), r.Requests.Percentile(0.5), r.Requests.Percentile(0.99),
                r.Failures, TestForm->Memo->document()->blockCount());
            std::fflush(stdout);
        }
        form.Shutdown();
    }
    FreeListCOM();
    return 0;
}
