// Modbus/TCP request rate on loopback: our port object against libmodbus, both reading 16
// holding registers with function 3 from the same simulated relay, in turns of a round each so
// that both see the same machine load. Prints requests per second of both, their ratio, and
// the median and 99th percentile of our request times.
//
//     bench_tcp [rounds [requests per round]]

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

// Reads Count bytes; false when the peer has gone.
bool ReadFully(int Fd, std::uint8_t *Data, int Count)
{
    for (int got = 0; got < Count;) {
        const ssize_t n = ::recv(Fd, Data + got, Count - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<int>(n);
    }
    return true;
}

// The relay: every connection on a thread of its own, function 3 answered with registers that
// hold their address, the transaction identifier echoed.
class TRelay {
public:
    TRelay()
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(FListen, 8) != 0) {
            std::perror("relay");
            std::exit(1);
        }
        socklen_t len = sizeof a;
        ::getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &len);
        Port = ntohs(a.sin_port);
        std::thread([this] { Accept(); }).detach();
    }

    int Port = 0;

private:
    void Accept()
    {
        for (;;) {
            const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::thread([fd] { Serve(fd); }).detach();
        }
    }

    static void Serve(int Fd)
    {
        const int one = 1;
        ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::uint8_t request[260];
        std::uint8_t reply[300];
        for (;;) {
            if (!ReadFully(Fd, request, 6))
                break;
            const int length = (request[4] << 8) | request[5];
            if (length < 2 || length > 254 || !ReadFully(Fd, request + 6, length))
                break;
            const std::uint8_t function = request[7];
            int size;
            if (function == 3 && length == 6) {
                const int start = (request[8] << 8) | request[9];
                const int count = std::min((request[10] << 8) | request[11], 125);
                reply[8] = static_cast<std::uint8_t>(2 * count);
                for (int i = 0; i < count; ++i) {
                    reply[9 + 2 * i] = static_cast<std::uint8_t>((start + i) >> 8);
                    reply[10 + 2 * i] = static_cast<std::uint8_t>(start + i);
                }
                size = 9 + 2 * count;
            } else {
                reply[7] = function | 0x80;
                reply[8] = 1;
                size = 9;
            }
            std::copy(request, request + 4, reply);
            reply[4] = static_cast<std::uint8_t>((size - 6) >> 8);
            reply[5] = static_cast<std::uint8_t>(size - 6);
            reply[6] = request[6];
            if (function == 3)
                reply[7] = function;
            if (::send(Fd, reply, size, MSG_NOSIGNAL) != size)
                break;
        }
        ::close(Fd);
    }

    int FListen = -1;
};

double Seconds(TClock::duration D)
{
    return std::chrono::duration<double>(D).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int perRound = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    TRelay relay;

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
