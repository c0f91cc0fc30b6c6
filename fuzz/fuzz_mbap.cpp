// The Modbus/TCP reply reader, over a real loopback connection: a peer thread answers each
// request with the fuzzer's reply and closes its side, so that a reply shorter than it says
// ends at once instead of at the timeout.

#include "FuzzSupport.h"
#include "ModbusOnTCPObj.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

static std::mutex ReplyLock;
static QByteArray Reply;
static int Listener = -1;
static std::unique_ptr<TModbusOnTCP> Port;

static void Serve()
{
    for (;;) {
        const int peer = ::accept(Listener, nullptr, nullptr);
        if (peer < 0)
            continue;
        std::uint8_t request[TCPFrameSize];
        if (::recv(peer, request, sizeof request, 0) > 0) {
            QByteArray reply;
            {
                std::lock_guard<std::mutex> guard(ReplyLock);
                reply = Reply;
            }
            if (!reply.isEmpty())
                (void)::send(peer, reply.constData(), std::size_t(reply.size()), MSG_NOSIGNAL);
            ::shutdown(peer, SHUT_WR);
            // Until the port object closes its end.
            while (::recv(peer, request, sizeof request, 0) > 0) {
            }
        }
        ::close(peer);
    }
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInitialize(argc, argv);
    Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (Listener < 0 || ::bind(Listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(Listener, 8) != 0 ||
        ::getsockname(Listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("cannot listen on the loopback interface");
    std::thread(Serve).detach();
    Port = std::make_unique<TModbusOnTCP>(nullptr);
    Port->SetHostOrAddress(QStringLiteral("127.0.0.1"));
    Port->SetTCPPort(ntohs(address.sin_port));
    Port->SetTCPTimeout(2000);
    return 0;
}

// The input: the relay's address (0 stands for 1), a byte that picks the request (object
// read, object write, a PDU of the function in the ident's high byte), the object ident, then
// the reply as the peer sends it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    TFuzzInput input(Data, Size);
    std::uint8_t address = input.Byte();
    if (address == 0)
        address = 1;
    const std::uint8_t request = input.Byte() % 3;
    const std::uint16_t ident = input.Word();
    {
        std::lock_guard<std::mutex> guard(ReplyLock);
        Reply = input.Rest();
    }
    std::vector<std::uint8_t> buffer(16 + (ident & 0x3F));
    int size = int(buffer.size());
    const TByteSpan span(buffer.data(), buffer.size());
    switch (request) {
    case 0:
        Port->GetObject(QStringLiteral("Fuzz"), address, ident, span, size, 1);
        break;
    case 1:
        size = int(ident & 0x0F);
        Port->SetObject(QStringLiteral("Fuzz"), address, ident, span, size, 1);
        break;
    default:
        size = int(ident & 0x0F);
        Port->SendPDU(QStringLiteral("Fuzz"), address, std::uint8_t(ident >> 8), span, size, 1);
        break;
    }
    if (size < 0 || std::size_t(size) > buffer.size())
        __builtin_trap();
    // One connection for each reply.
    Port->Close();
    return 0;
}
