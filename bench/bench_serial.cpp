// Requests per second and time per request of the serial port object: RTU at 115200 baud over
// a pseudo-terminal against the simulated relay. A pseudo-terminal does not pace the bytes, so
// what is measured beyond the end-of-frame silence is our own overhead; the aim is a median of
// at most that silence plus one millisecond.

#include "ModbusOnCOMObj.h"
#include "support/SimulatedRelay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    const int requests = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    TSimulatedRelay relay(TRelayFraming::RTU);
    relay.SetObject(1, QByteArray::fromHex("1234"));
    TModbusOnCOM port(nullptr);
    port.SetDeviceName(relay.DevicePath());
    port.SetBaudRate(br115200);
    // The silence that ends a frame at this rate.
    const int gap = 1;

    std::uint8_t data[2];
    const auto once = [&] {
        int size = 2;
        return port.GetObject(QStringLiteral("Bench"), 1, 1, data, size, 1);
    };
    for (int i = 0; i < 50; ++i)
        if (once() != 0) {
            std::fprintf(stderr, "bench_serial: the relay does not answer\n");
            return 1;
        }

    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    times.reserve(requests);
    int failures = 0;
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < requests; ++i) {
        const Clock::time_point start = Clock::now();
        if (once() != 0)
            ++failures;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double total = std::chrono::duration<double>(Clock::now() - begin).count();
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p90 = times[times.size() * 9 / 10];
    std::printf("RTU, 115200 baud, pseudo-terminal, simulated relay: %d requests, %d failed\n",
                requests, failures);
    std::printf("end-of-frame silence %d ms\n", gap);
    std::printf("requests per second %.0f\n", requests / total);
    std::printf("time per request: median %.3f ms, 90th percentile %.3f ms, maximum %.3f ms\n",
                median, p90, times.back());
    std::printf("target median <= %d ms: %s\n", gap + 1, median <= gap + 1 ? "met" : "missed");
    return failures ? 1 : 0;
}
