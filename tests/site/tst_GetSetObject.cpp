/*
 * Checks how TGetSetObject's four calls carry a caller's buffer to a channel and bring the reply
 * back. A test scripts a TAnsweringChannel, passes it directly or behind a TDeviceChannels that
 * finds it by GUID, and makes the call, mostly through Run. It then compares the result code, the
 * caller's buffer and size, and what the channel recorded. The answer fields have to be set before
 * the call, because Answer first records its input and then writes the scripted reply over the
 * same array. The data tables carry the operation as an int, which the test bodies turn back into
 * a TOperation.
 */
#include "GetSetObject.h"
#include "ModbusError.h"
#include "support/ScriptedDevices.h"

#include <QTest>

#include <array>
#include <map>

namespace {

// A channel that answers every exchange as the test scripts it and records what it was given.
class TAnsweringChannel : public TFakeChannel {
public:
    // What the last member saw.
    QString Member;
    // Stays an empty string for SendFrameModbus, which has no source parameter.
    QString SourceName;
    int Address = 0;
    int Code = 0; // Ident or Function
    int Repetition = 0;
    QByteArray DataIn;
    int SizeIn = 0;
    // Counts calls of the four members together, so 0 proves that a refused call never reached the
    // channel.
    int Calls = 0;

    // Its answer: Reply written over the array's start (or, with ReplaceArray, in place of the
    // whole array), Size and Value; SendFrameModbus also gives these address and function.
    QByteArray Reply;
    bool ReplaceArray = false;
    // Independent of Reply.size(), so the channel can claim more bytes than it wrote (300) or a
    // negative count (-5).
    int ReplySize = 0;
    HRESULT Value = S_OK;
    // Only SendFrameModbus hands out this and ReplyFunction. Both default to 0, so a test that
    // checks the returned address or function must set them first.
    int ReplyAddress = 0;
    int ReplyFunction = 0;

    HRESULT GetObject(const QString &Source, int ModbusAddress, int ModbusIdent, QByteArray &Data,
                      int &Size, int Repeat) override
    {
        return Answer(QStringLiteral("GetObject"), Source, ModbusAddress, ModbusIdent, Data, Size,
                      Repeat);
    }
    HRESULT SetObject(const QString &Source, int ModbusAddress, int ModbusIdent, QByteArray &Data,
                      int &Size, int Repeat) override
    {
        return Answer(QStringLiteral("SetObject"), Source, ModbusAddress, ModbusIdent, Data, Size,
                      Repeat);
    }
    HRESULT PDU(const QString &Source, int ModbusAddress, int ModbusFunction, QByteArray &Data,
                int &Size, int Repeat) override
    {
        return Answer(QStringLiteral("PDU"), Source, ModbusAddress, ModbusFunction, Data, Size,
                      Repeat);
    }
    HRESULT SendFrameModbus(int &ModbusAddress, int &ModbusFunction, QByteArray &Data,
                            int &Size) override
    {
        // Answer takes address and function by value and records them as they came in. The two
        // assignments below then overwrite the caller's variables, so the order keeps the input
        // and output values apart. The frame call has neither source nor repetition, hence the
        // empty string and 0.
        const HRESULT result = Answer(QStringLiteral("SendFrameModbus"), QString(), ModbusAddress,
                                      ModbusFunction, Data, Size, 0);
        ModbusAddress = ReplyAddress;
        ModbusFunction = ReplyFunction;
        return result;
    }

private:
    HRESULT Answer(const QString &Name, const QString &Source, int ModbusAddress, int ModbusCode,
                   QByteArray &Data, int &Size, int Repeat)
    {
        ++Calls;
        Member = Name;
        SourceName = Source;
        Address = ModbusAddress;
        Code = ModbusCode;
        Repetition = Repeat;
        // The copy must be taken before the reply is written. QByteArray detaches when Data is
        // changed, so DataIn keeps the bytes as they were sent.
        DataIn = Data;
        SizeIn = Size;
        // Assigning Reply can shorten the array, for example to 10 bytes while Size claims 4096.
        // The other branch overwrites only the start: 10 reply bytes over an array of 256 leave
        // bytes 10 to 255 as they came, and the length is kept as long as Reply is no longer than
        // the array.
        if (ReplaceArray)
            Data = Reply;
        else
            Data.replace(0, Reply.size(), Reply);
        Size = ReplySize;
        return Value;
    }
};

// The site manager's automation object as far as the wrapper uses it: the channels of its
// devices by GUID; an unknown device raises as the real one does.
class TDeviceChannels : public TIdleRefCommIntf {
public:
    // A null value is allowed and differs from a missing key: the null is returned as a device
    // without a channel, while the missing key makes Get raise.
    std::map<QString, std::shared_ptr<IUnknown>> Channels;
    // Filled before the lookup, so GUIDs that were not found are recorded too.
    QStringList Asked;

    std::shared_ptr<IUnknown> Get(const QString &Source) override
    {
        Asked.append(Source);
        const auto it = Channels.find(Source);
        if (it == Channels.end())
            throw Exception(QStringLiteral("Nie znaleziono urządzenia ") + Source);
        return it->second;
    }
};

// An object that is neither a channel nor the automation object.
class TOtherObject : public IUnknown {};

// The values start at 0 and index OperationNames, and the data loops run up to opSendFrame. A new
// operation has to keep both lists in the same order and the last one in the loops' bound.
enum TOperation { opGetObject, opSetObject, opPDU, opSendFrame };

// These serve as row names and also as the member name that TAnsweringChannel records, which
// shortReplyKeepsTheRest compares, so they must match the literals passed to Answer.
const char *const OperationNames[] = {"GetObject", "SetObject", "PDU", "SendFrameModbus"};

// Gives the length of the array that the channel is expected to receive, whatever the caller's
// buffer length. The bounds rows below rely on 256 for the object calls and 4096 for PDU and
// frames.
int ArrayLength(TOperation Operation)
{
    return Operation == opGetObject || Operation == opSetObject ? TGetSetObject::ObjectArrayLength
                                                                : TGetSetObject::FrameArrayLength;
}

// Carries the in/out address and function back along with the code. They can change only for
// opSendFrame; the other operations leave them at Run's 5 and 0x2A.
struct TCallResult {
    HRESULT Result;
    int Address;
    int Function;
};

// Runs Operation as the site manager's own callers do (3 attempts, address 5, ident or
// function 0x2A).
TCallResult Run(TOperation Operation, const std::shared_ptr<IUnknown> &Channel,
                const QString &SiteSource, std::span<std::uint8_t> Buffer, int &Size)
{
    TGetSetObject call;
    const QString source = QStringLiteral("Maldren");
    // Only the frame call gets these two variables, by reference. The other three get the same
    // numbers as literals, so the channel should record address 5 and code 0x2A whichever
    // operation runs.
    int address = 5;
    int function = 0x2A;
    HRESULT result = 0;
    switch (Operation) {
    case opGetObject:
        result = call.GetObject(Channel, SiteSource, source, 5, 0x2A, Buffer, Size, 3);
        break;
    case opSetObject:
        result = call.SetObject(Channel, SiteSource, source, 5, 0x2A, Buffer, Size, 3);
        break;
    case opPDU:
        result = call.PDU(Channel, SiteSource, source, 5, 0x2A, Buffer, Size, 3);
        break;
    case opSendFrame:
        result = call.SendFrameModbus(Channel, SiteSource, address, function, Buffer, Size);
        break;
    }
    return {result, address, function};
}

// Makes a deep copy, so a snapshot taken before a call does not follow later changes of the
// buffer.
QByteArray Bytes(std::span<const std::uint8_t> Buffer)
{
    return QByteArray(reinterpret_cast<const char *>(Buffer.data()),
                      static_cast<qsizetype>(Buffer.size()));
}

// A buffer of Length bytes counting up from First.
std::vector<std::uint8_t> Counting(std::size_t Length, std::uint8_t First)
{
    // The cast makes the count wrap after 255. Starting from 1, byte 254 holds 255 and byte 255
    // holds 0, so long buffers repeat the pattern every 256 bytes.
    std::vector<std::uint8_t> buffer(Length);
    for (std::size_t i = 0; i < Length; ++i)
        buffer[i] = static_cast<std::uint8_t>(First + i);
    return buffer;
}

// One row for each operation, for tests whose expectations do not depend on which one is called.
// The value goes in as an int, which needs no metatype declaration.
void AddOperationRows()
{
    QTest::addColumn<int>("operation");
    for (int op = opGetObject; op <= opSendFrame; ++op)
        QTest::newRow(OperationNames[op]) << op;
}

} // namespace

// The slots named with _data fill the table of the slot with the same name; Qt Test runs that slot
// once for each row.
class tst_GetSetObject : public QObject {
    Q_OBJECT

private slots:
    void neitherInterfaceCallsNothing_data();
    void neitherInterfaceCallsNothing();
    void shortReplyKeepsTheRest_data();
    void shortReplyKeepsTheRest();
    void errorValueComesBackUnchanged_data();
    void errorValueComesBackUnchanged();
    void sendFrameWritesBackAddressFunctionSize();
    void siteSourceSelectsTheDevice_data();
    void siteSourceSelectsTheDevice();
    void unknownDeviceRaises();
    void deviceWithoutChannelRaises_data();
    void deviceWithoutChannelRaises();
    void entrySizeOutOfBounds_data();
    void entrySizeOutOfBounds();
    void returnedSizeIsBounded_data();
    void returnedSizeIsBounded();
};

void tst_GetSetObject::neitherInterfaceCallsNothing_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("nullChannel");
    for (int op = opGetObject; op <= opSendFrame; ++op) {
        QTest::addRow("%s other object", OperationNames[op]) << op << false;
        QTest::addRow("%s null", OperationNames[op]) << op << true;
    }
}

// An object that is neither a channel nor the automation object, or no object at all, gives
// ModbusUnexpectedResult instead of an exception, and none of the in/out arguments changes.
void tst_GetSetObject::neitherInterfaceCallsNothing()
{
    QFETCH(int, operation);
    QFETCH(bool, nullChannel);
    const std::shared_ptr<IUnknown> channel =
        nullChannel ? nullptr : std::make_shared<TOtherObject>();
    auto buffer = Counting(64, 1);
    const QByteArray before = Bytes(buffer);
    // 20 lies within the buffer of 64 and both array lengths, so the size cannot be the reason for
    // the refusal.
    int size = 20;
    const TCallResult r = Run(TOperation(operation), channel, QString(), buffer, size);
    QCOMPARE(r.Result, ModbusUnexpectedResult);
    QCOMPARE(size, 20);
    QCOMPARE(Bytes(buffer), before);
    QCOMPARE(r.Address, 5);
    QCOMPARE(r.Function, 0x2A);
}

void tst_GetSetObject::shortReplyKeepsTheRest_data()
{
    AddOperationRows();
}

void tst_GetSetObject::shortReplyKeepsTheRest()
{
    QFETCH(int, operation);
    const auto op = TOperation(operation);
    auto channel = std::make_shared<TAnsweringChannel>();
    // 0xC3 does not occur in the caller's buffer, which counts from 1 to 64, so each replied byte
    // is recognisable after the copy back.
    channel->Reply = QByteArray(10, char(0xC3));
    channel->ReplySize = 10;
    channel->ReplyAddress = 5;
    channel->ReplyFunction = 0x2A;
    auto buffer = Counting(64, 1);
    const QByteArray before = Bytes(buffer);
    int size = 64;

    const TCallResult r = Run(op, channel, QString(), buffer, size);
    QCOMPARE(r.Result, S_OK);
    QCOMPARE(channel->Calls, 1);
    QCOMPARE(channel->Member, QString::fromLatin1(OperationNames[op]));
    // The channel got the caller's bytes at the start of a zeroed array of its full length.
    QCOMPARE(channel->DataIn.size(), ArrayLength(op));
    QCOMPARE(channel->DataIn.left(64), before);
    // For an object call this is 256 - 64 = 192 zero bytes behind the caller's 64.
    QCOMPARE(channel->DataIn.mid(64), QByteArray(ArrayLength(op) - 64, '\0'));
    QCOMPARE(channel->SizeIn, 64);
    QCOMPARE(channel->Address, 5);
    QCOMPARE(channel->Code, 0x2A);
    // The frame call passes no source and no repetition, so there is nothing to compare for it.
    if (op != opSendFrame) {
        QCOMPARE(channel->SourceName, QStringLiteral("Maldren"));
        QCOMPARE(channel->Repetition, 3);
    }

    // The size shrinks from 64 to the 10 bytes replied. Bytes 0 to 9 become 0xC3, and byte 10
    // still holds its old value 11, as do the ones after it.
    QCOMPARE(size, 10);
    QCOMPARE(Bytes(buffer).left(10), QByteArray(10, char(0xC3)));
    QCOMPARE(Bytes(buffer).mid(10), before.mid(10));
}

void tst_GetSetObject::errorValueComesBackUnchanged_data()
{
    AddOperationRows();
}

// A failing member's data is copied back like a successful one's. Entry size 8 becomes 3, bytes 0
// to 2 take the reply, and bytes 3 to 15 keep 0x43 onwards, including those beyond the entry size.
void tst_GetSetObject::errorValueComesBackUnchanged()
{
    QFETCH(int, operation);
    auto channel = std::make_shared<TAnsweringChannel>();
    // The top bit is set, which marks a failure in an HRESULT; the wrapper has to hand it on
    // without turning it into a code of its own.
    channel->Value = 0x80000280u;
    channel->Reply = QByteArrayLiteral("\x01\x02\x03");
    channel->ReplySize = 3;
    auto buffer = Counting(16, 0x40);
    int size = 8;
    const TCallResult r = Run(TOperation(operation), channel, QString(), buffer, size);
    QCOMPARE(r.Result, HRESULT(0x80000280u));
    // What the member left comes back even with an error code.
    QCOMPARE(size, 3);
    QCOMPARE(Bytes(buffer).left(3), QByteArrayLiteral("\x01\x02\x03"));
    QCOMPARE(Bytes(buffer).mid(3), Bytes(Counting(16, 0x40)).mid(3));
}

// Values going in (9, 3, size 1) all differ from those coming out (17, 0x83, size 4), so a swapped
// or forgotten write-back shows up in a comparison.
void tst_GetSetObject::sendFrameWritesBackAddressFunctionSize()
{
    auto channel = std::make_shared<TAnsweringChannel>();
    channel->Reply = QByteArrayLiteral("\x07\x08\x09\x0A");
    channel->ReplySize = 4;
    channel->ReplyAddress = 17;
    channel->ReplyFunction = 0x83;
    std::array<std::uint8_t, 32> buffer{};
    buffer[0] = 0x11;
    int address = 9;
    int function = 3;
    int size = 1;
    TGetSetObject call;
    const HRESULT result =
        call.SendFrameModbus(channel, QString(), address, function, buffer, size);
    QCOMPARE(result, S_OK);
    QCOMPARE(channel->Address, 9);
    QCOMPARE(channel->Code, 3);
    QCOMPARE(channel->DataIn.at(0), char(0x11));
    QCOMPARE(address, 17);
    QCOMPARE(function, 0x83);
    QCOMPARE(size, 4);
    QCOMPARE(Bytes(buffer).left(5), QByteArrayLiteral("\x07\x08\x09\x0A\x00"));
}

void tst_GetSetObject::siteSourceSelectsTheDevice_data()
{
    AddOperationRows();
}

// Given the automation object instead of a channel, the wrapper has to look the device up by its
// GUID. Two channels are registered and only the second may be called, so taking just any channel
// would fail on a->Calls.
void tst_GetSetObject::siteSourceSelectsTheDevice()
{
    QFETCH(int, operation);
    const QString guidA = QStringLiteral("{0F4E1A52-0000-4000-8000-00000000000A}");
    const QString guidB = QStringLiteral("{0F4E1A52-0000-4000-8000-00000000000B}");
    auto a = std::make_shared<TAnsweringChannel>();
    auto b = std::make_shared<TAnsweringChannel>();
    b->Reply = QByteArrayLiteral("\xBB\xBB");
    b->ReplySize = 2;
    b->ReplyAddress = 5;
    b->ReplyFunction = 0x2A;
    auto site = std::make_shared<TDeviceChannels>();
    site->Channels = {{guidA, a}, {guidB, b}};

    std::array<std::uint8_t, 8> buffer{};
    int size = 4;
    const TCallResult r = Run(TOperation(operation), site, guidB, buffer, size);
    QCOMPARE(r.Result, S_OK);
    QCOMPARE(site->Asked, QStringList{guidB});
    QCOMPARE(a->Calls, 0);
    QCOMPARE(b->Calls, 1);
    QCOMPARE(size, 2);
    QCOMPARE(Bytes(buffer).left(3), QByteArrayLiteral("\xBB\xBB\x00"));
}

// The exception of Get must pass through GetObject unchanged in type, before size or buffer are
// touched.
void tst_GetSetObject::unknownDeviceRaises()
{
    auto site = std::make_shared<TDeviceChannels>();
    site->Channels = {{QStringLiteral("{known}"), std::make_shared<TAnsweringChannel>()}};
    auto buffer = Counting(16, 1);
    int size = 16;
    TGetSetObject call;
    QVERIFY_THROWS_EXCEPTION(Exception,
                             call.GetObject(site, QStringLiteral("{unknown}"),
                                            QStringLiteral("Maldren"), 1, 2, buffer, size, 3));
    QCOMPARE(size, 16);
    QCOMPARE(Bytes(buffer), Bytes(Counting(16, 1)));
}

// A null channel and an object without the Modbus interface are separate rows because both devices
// are known to the site manager, yet neither can be called.
void tst_GetSetObject::deviceWithoutChannelRaises_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("nullChannel");
    for (int op = opGetObject; op <= opSendFrame; ++op) {
        QTest::addRow("%s null channel", OperationNames[op]) << op << true;
        QTest::addRow("%s no Modbus", OperationNames[op]) << op << false;
    }
}

void tst_GetSetObject::deviceWithoutChannelRaises()
{
    QFETCH(int, operation);
    QFETCH(bool, nullChannel);
    auto site = std::make_shared<TDeviceChannels>();
    site->Channels = {
        {QStringLiteral("{dev}"), nullChannel ? nullptr : std::make_shared<TOtherObject>()}};
    auto buffer = Counting(16, 1);
    int size = 16;
    HRESULT code = 0;
    try {
        // Must not return: QFAIL ends the test if it does. Only EOleSysError is caught, so an
        // exception of another type, such as the plain Exception of an unknown device, fails the
        // test as well.
        Run(TOperation(operation), site, QStringLiteral("{dev}"), buffer, size);
        QFAIL("no exception");
    } catch (const EOleSysError &e) {
        code = e.ErrorCode;
    }
    QCOMPARE(code, E_NOINTERFACE);
    QCOMPARE(size, 16);
    QCOMPARE(Bytes(buffer), Bytes(Counting(16, 1)));
}

void tst_GetSetObject::entrySizeOutOfBounds_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("bufferLength");
    QTest::addColumn<int>("size");
    for (int op = opGetObject; op <= opSendFrame; ++op) {
        // The two ends of the allowed range: one below zero, and one byte more than the caller's
        // 64. The 512-byte buffer keeps -1 the only thing wrong in its row.
        QTest::addRow("%s -1", OperationNames[op]) << op << 512 << -1;
        QTest::addRow("%s above buffer", OperationNames[op]) << op << 64 << 65;
    }
    // 300 fits a 512-byte buffer but not the object array of 256.
    QTest::newRow("GetObject 300") << int(opGetObject) << 512 << 300;
    QTest::newRow("SetObject 300") << int(opSetObject) << 512 << 300;
    // With a buffer of 8192 the size 4097 is within the caller's memory, so only the frame array's
    // 4096 can refuse it.
    QTest::newRow("PDU above 4096") << int(opPDU) << 8192 << 4097;
    QTest::newRow("SendFrameModbus above 4096") << int(opSendFrame) << 8192 << 4097;
}

void tst_GetSetObject::entrySizeOutOfBounds()
{
    QFETCH(int, operation);
    QFETCH(int, bufferLength);
    QFETCH(int, size);
    auto channel = std::make_shared<TAnsweringChannel>();
    // Had the channel been called, size would come back as 1 and differ from the entry value.
    channel->ReplySize = 1;
    auto buffer = Counting(std::size_t(bufferLength), 1);
    const QByteArray before = Bytes(buffer);
    // size is in/out, so the value to compare with has to be kept apart.
    const int entry = size;
    const TCallResult r = Run(TOperation(operation), channel, QString(), buffer, size);
    QCOMPARE(r.Result, ModbusUnexpectedResult);
    QCOMPARE(channel->Calls, 0);
    QCOMPARE(size, entry);
    QCOMPARE(Bytes(buffer), before);
}

// The returned size is limited by the channel's claim, the length of its array and the caller's
// buffer, and is not below 0. Too much data is reported when the claim exceeds the caller's buffer
// and the member itself reported success; an error of its own wins. With 300 claimed into 64, size
// becomes 64 and the result tooMuch, or 0x80000001 if the channel returned that.
void tst_GetSetObject::returnedSizeIsBounded_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("bufferLength");
    QTest::addColumn<int>("replyArray"); // -1: the channel writes over the array it was given
    QTest::addColumn<int>("replySize");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("result");
    const quint32 tooMuch = ModbusResult(mbeTooMuchData);
    QTest::newRow("300 into 64") << int(opPDU) << 64 << -1 << 300 << 0u << 64 << tooMuch;
    QTest::newRow("300 into 64 object")
        << int(opGetObject) << 64 << -1 << 300 << 0u << 64 << tooMuch;
    QTest::newRow("300 into 64 own error")
        << int(opGetObject) << 64 << -1 << 300 << 0x80000001u << 64 << 0x80000001u;
    QTest::newRow("300 into 64 frame")
        << int(opSendFrame) << 64 << -1 << 300 << 0u << 64 << tooMuch;
    // The claim of 4096 fits the buffer, but the array holds only 10 bytes, so 10 are copied and
    // no error results.
    QTest::newRow("4096 with 10-byte array") << int(opPDU) << 4096 << 10 << 4096 << 0u << 10 << 0u;
    // Size is again 10, yet the result is tooMuch, because the claimed 4096, not the 10 bytes
    // really there, is measured against the buffer of 64.
    QTest::newRow("4096 with 10-byte array into 64")
        << int(opPDU) << 64 << 10 << 4096 << 0u << 10 << tooMuch;
    QTest::newRow("object 4096 with 10-byte array")
        << int(opGetObject) << 4096 << 10 << 4096 << 0u << 10 << 0u;
    // A claim of -5 counts as no data: size 0, result 0, and the buffer stays as it was.
    QTest::newRow("negative") << int(opSetObject) << 64 << -1 << -5 << 0u << 0 << 0u;
}

void tst_GetSetObject::returnedSizeIsBounded()
{
    QFETCH(int, operation);
    QFETCH(int, bufferLength);
    QFETCH(int, replyArray);
    QFETCH(int, replySize);
    QFETCH(quint32, value);
    QFETCH(int, size);
    QFETCH(quint32, result);
    auto channel = std::make_shared<TAnsweringChannel>();
    channel->ReplaceArray = replyArray >= 0;
    // Without a replacement array the whole array is filled with 0x5A, so any byte copied by
    // mistake beyond the buffer would show in the 0xEE guard.
    channel->Reply = replyArray >= 0 ? QByteArray(replyArray, char(0x5A))
                                     : QByteArray(ArrayLength(TOperation(operation)), char(0x5A));
    channel->ReplySize = replySize;
    channel->Value = value;
    channel->ReplyAddress = 5;
    channel->ReplyFunction = 0x2A;
    // The buffer sits inside a larger block whose guard bytes must stay untouched.
    std::vector<std::uint8_t> block(std::size_t(bufferLength) + 32, 0xEE);
    // Leaves 16 guard bytes before the buffer and 16 after it.
    const std::span<std::uint8_t> buffer(block.data() + 16, std::size_t(bufferLength));
    // A valid entry size for each row, so the call gets past the entry check and only the returned
    // size is put to the test.
    int inOut = 4;
    const TCallResult r = Run(TOperation(operation), channel, QString(), buffer, inOut);
    QCOMPARE(r.Result, HRESULT(result));
    QCOMPARE(inOut, size);
    QCOMPARE(Bytes(buffer).left(size), QByteArray(size, char(0x5A)));
    // Beyond the returned size the caller's bytes must still hold the fill 0xEE; zeros here would
    // mean that the rest of the array was copied too.
    QCOMPARE(Bytes(buffer).mid(size), QByteArray(bufferLength - size, char(0xEE)));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(block.data()), 16),
             QByteArray(16, char(0xEE)));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(block.data()) + 16 + bufferLength, 16),
             QByteArray(16, char(0xEE)));
}

// Runs with a QCoreApplication, as nothing here needs a window. The moc include below is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_GetSetObject)
#include "tst_GetSetObject.moc"
