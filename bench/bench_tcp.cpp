// Modbus/TCP request rate on loopback: our port object against libmodbus, both reading 16
// holding registers with function 3 from the same simulated relay, in turns of a round each so
// that both see the same machine load. Prints requests per second of both, their ratio, and
// the median and 99th percentile of our request times.
//
//     bench_tcp [rounds [requests per round]]

#include "BenchRelay.h"
#include "ModbusOnTCPObj.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::duration D)
{
    return std::chrono::duration<double>(D).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int perRound = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    TBenchRelay relay;

    TModbusOnTCP ours(nullptr);
    ours.SetHostOrAddress(QStringLiteral("127.0.0.1"));
    ours.SetTCPPort(relay.Port);
    ours.Open();

    modbus_t *theirs = modbus_new_tcp("127.0.0.1", relay.Port);
    if (!theirs || modbus_set_slave(theirs, 1) != 0 || modbus_connect(theirs) != 0) {
        std::fprintf(stderr, "libmodbus: %s\n", modbus_strerror(errno));
        return 1;
    }

    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(rounds) * perRound);
    TClock::duration oursTotal{}, theirsTotal{};
    int failures = 0;

    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < perRound; ++i) {
            std::uint8_t data[256] = {0x00, 0x00, 0x00, 0x10};
            int size = 4;
            const TClock::time_point t0 = TClock::now();
            // As a channel call does: the port mutex around the request.
            if (!ours.LockPort()) {
                ++failures;
                continue;
            }
            const HRESULT r = ours.SendPDU(QStringLiteral("bench"), 1, 3, data, size, 1);
            ours.UnlockPort();
            const TClock::duration d = TClock::now() - t0;
            oursTotal += d;
            latencies.push_back(std::chrono::duration<double, std::micro>(d).count());
            if (r != 0 || size != 33)
                ++failures;
        }
        for (int i = 0; i < perRound; ++i) {
            std::uint16_t registers[16];
            const TClock::time_point t0 = TClock::now();
            const int n = modbus_read_registers(theirs, 0, 16, registers);
            theirsTotal += TClock::now() - t0;
            if (n != 16)
                ++failures;
        }
    }
    modbus_close(theirs);
    modbus_free(theirs);

    const double total = static_cast<double>(rounds) * perRound;
    const double oursRate = total / Seconds(oursTotal);
    const double theirsRate = total / Seconds(theirsTotal);
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<std::size_t>(q * (latencies.size() - 1) + 0.5))];
    };
    std::printf("requests:          %d rounds x %d per client, 16 registers, function 3\n", rounds,
                perRound);
    std::printf("TModbusOnTCP:      %.0f req/s\n", oursRate);
    std::printf("libmodbus:         %.0f req/s\n", theirsRate);
    std::printf("ratio:             %.3f (target >= 0.9)\n", oursRate / theirsRate);
    std::printf("TModbusOnTCP time: median %.1f us, p99 %.1f us\n", at(0.5), at(0.99));
    if (failures) {
        std::printf("failed requests:   %d\n", failures);
        return 1;
    }
    return 0;
}
