/*
 * Answers Modbus/TCP requests inside the benchmark's own process. The constructor opens the
 * listening socket, publishes the port and starts the accepting thread, so Port can be read as
 * soon as the object exists. Each accepted connection then loops over reading a frame, building
 * the reply and sending it, until the peer leaves or a frame length is out of range.
 */
#pragma once
// The relay of the Modbus/TCP benchmarks, on loopback: every connection on a thread of its own;
// function 3 gives registers that hold their address, function 18 (a two-byte object) the
// ident and 0x12 0x34, the transaction identifier echoed; anything else an exception reply.

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Reads Count bytes; false when the peer has gone.
inline bool ReadFully(int Fd, std::uint8_t *Data, int Count)
{
    // recv may deliver fewer bytes than asked for, so the rest is requested until Count is
    // reached.
    for (int got = 0; got < Count;) {
        const ssize_t n = ::recv(Fd, Data + got, Count - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<int>(n);
    }
    return true;
}

class TBenchRelay {
public:
    TBenchRelay()
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        // The port stays 0, which lets the system pick a free one; getsockname below reads it
        // back.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(FListen, 16) != 0) {
            std::perror("relay");
            std::exit(1);
        }
        socklen_t len = sizeof a;
        ::getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &len);
        Port = ntohs(a.sin_port);
        // The thread reaches FListen through this, so the relay must outlive the accepting of
        // connections.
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
        // Small replies leave at once instead of waiting to be merged, which would distort the
        // measured times.
        const int one = 1;
        ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::uint8_t request[260];
        std::uint8_t reply[300];
        for (;;) {
            if (!ReadFully(Fd, request, 6))
                break;
            // The length counts the bytes after the first six. At least 2 guarantees a function
            // code in request[7]; at most 254 fills the 260-byte buffer exactly.
            const int length = (request[4] << 8) | request[5];
            if (length < 2 || length > 254 || !ReadFully(Fd, request + 6, length))
                break;
            const std::uint8_t function = request[7];
            // An exception reply is 9 bytes: seven of header, the function and the code.
            int size = 9;
            reply[7] = function;
            if (function == 3 && length == 6) {
                const int start = (request[8] << 8) | request[9];
                // With 125 registers the byte count is 250, which still fits one byte, and the
                // reply is 259 bytes of the 300 available.
                const int count = std::min((request[10] << 8) | request[11], 125);
                reply[8] = static_cast<std::uint8_t>(2 * count);
                for (int i = 0; i < count; ++i) {
                    // High byte first: register 258 is sent as 1, 2.
                    reply[9 + 2 * i] = static_cast<std::uint8_t>((start + i) >> 8);
                    reply[10 + 2 * i] = static_cast<std::uint8_t>(start + i);
                }
                size = 9 + 2 * count;
            } else if (function == 18 && length == 4) {
                reply[8] = request[8];
                reply[9] = request[9];
                reply[10] = 0x12;
                reply[11] = 0x34;
                size = 12;
            } else {
                reply[7] = function | 0x80;
                reply[8] = 1;
            }
            std::copy(request, request + 4, reply);
            // The length field again leaves out the first six bytes: two registers give size 13
            // and a field of 7.
            reply[4] = static_cast<std::uint8_t>((size - 6) >> 8);
            reply[5] = static_cast<std::uint8_t>(size - 6);
            reply[6] = request[6];
            // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and end the
            // benchmark.
            if (::send(Fd, reply, size, MSG_NOSIGNAL) != size)
                break;
        }
        ::close(Fd);
    }
    int FListen = -1;
};
