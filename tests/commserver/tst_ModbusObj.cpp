/*
 * Exercises the Modbus request layer through a scripted port that plays back prepared replies and
 * failures instead of talking to a device. A typical test queues its steps first, issues a GET,
 * SET, PDU or frame, and then compares the result code, the bytes recorded in Sent, the caller's
 * buffer and size, and the diagnostic counters. The size argument works in both directions: it
 * carries the room or the byte count in and the reply length out, so tests set it again before
 * reusing it. Objects of most kinds travel in reversed byte order, which is why expected wire
 * bytes and caller bytes are often mirror images. Further tests cover the port mutex, log and busy
 * messages, properties and the clock broadcast.
 */
#include "ModbusDiagnostic.h"
#include "ModbusObj.h"
#include "support/MessageSink.h"
#include "support/ScriptedModbus.h"

#include <QDateTime>
#include <QTest>

#include <condition_variable>
#include <thread>
#include <vector>

using TBytes = QByteArray;

// Takes ints so that tables can list values such as 0xEE without casts; only the low eight bits of
// each value are kept.
static TBytes Bytes(std::initializer_list<int> Values)
{
    TBytes b;
    for (int v : Values)
        b.append(char(v));
    return b;
}

// The span points into Buffer's own storage, so it is valid only until the array is resized or
// destroyed. The non-const data() call also detaches a shared QByteArray, so writing through the
// span cannot alter the array that Buffer was copied from.
static TByteSpan SpanOf(TBytes &Buffer)
{
    return TByteSpan(reinterpret_cast<std::uint8_t *>(Buffer.data()), Buffer.size());
}

// The counters of the scripted port at an address.
static TModbusDiagnosticValues CountersOf(TModbusDiagnostic &Diag, int Address)
{
    // An address without a counters entry gives a null pointer, which is turned into default
    // values so that callers can compare without a check.
    const TModbusDiagnosticCountersPtr c =
        Diag.GetCounters(QStringLiteral("SCRIPT"), Address, false);
    return c ? c->Values() : TModbusDiagnosticValues{};
}

// Qt Test runs each private slot as a test and feeds it row by row from the slot of the same name
// ending in _data. The class has no fields: ports, sinks and diagnostics are locals, so no queued
// reply or open port carries over from one row to the next.
class tst_ModbusObj : public QObject {
    Q_OBJECT

private slots:
    void objectTable_data();
    void objectTable();
    void repetitions_data();
    void repetitions();
    void failureHandling_data();
    void failureHandling();
    void byteReversal_data();
    void byteReversal();
    void replyChecks_data();
    void replyChecks();
    void requestBytesBeyondBuffer_data();
    void requestBytesBeyondBuffer();
    void broadcast();
    void autoOpenOff();
    void logLinesAndNotices();
    void noLogWithoutWindow();
    void errorNumberFromText_data();
    void errorNumberFromText();
    void sendPDU_data();
    void sendPDU();
    void sendFrame();
    void portMutex();
    void requestsFromEightThreads();
    void interfaceNameAndAssign();
    void properties_data();
    void properties();
    void timeSynchronisation();
    void hexText();
};

void tst_ModbusObj::objectTable_data()
{
    QTest::addColumn<int>("ident");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("requestLength");
    QTest::addColumn<bool>("repeatable");
    struct Row {
        int Ident, Kind, Length;
    };
    // Several rows sit on the edges of ident ranges: 4095 takes no request bytes, 4096 and 8191
    // take six, 8192 takes ten and 8193 none again.
    const Row rows[] = {
        {0, typ_BB, 0},    {1, typ_2B, 0},     {2, typ_2B, 0},    {3, typ_H, 0},
        {4, typ_TT, 0},    {5, typ_BB, 0},     {16, typ_BB, 2},   {17, typ_2B, 0},
        {19, typ_2B, 0},   {20, typ_BB, 2},    {21, typ_BB, 2},   {22, typ_BB, 0},
        {30, typ_2B, 0},   {47, typ_BB, 2},    {50, typ_BB, 2},   {51, typ_BB, 0},
        {273, typ_0B, 0},  {277, typ_0B, 0},   {278, typ_BB, 2},  {279, typ_TT, 0},
        {280, typ_BB, 2},  {281, typ_0B, 0},   {282, typ_2B, 0},  {283, typ_2B, 0},
        {284, typ_0B, 0},  {285, typ_2B, 0},   {286, typ_2B, 0},  {287, typ_BB, 0},
        {288, typ_2B, 0},  {289, typ_2B, 0},   {290, typ_BB, 0},  {291, typ_BB, 0},
        {292, typ_BB, 0},  {293, typ_0B, 0},   {294, typ_0B, 0},  {296, typ_0B, 0},
        {297, typ_2B, 0},  {302, typ_0B, 0},   {303, typ_4B, 0},  {768, typ_0B, 0},
        {785, typ_0B, 0},  {786, typ_2B, 0},   {788, typ_2B, 0},  {789, typ_BB, 0},
        {792, typ_2B, 0},  {798, typ_2B, 0},   {800, typ_0B, 0},  {801, typ_0B, 0},
        {816, typ_0B, 0},  {832, typ_0B, 0},   {1408, typ_BB, 2}, {1410, typ_BB, 2},
        {1411, typ_2B, 2}, {1424, typ_0B, 0},  {1425, typ_0B, 0}, {1440, typ_BB, 6},
        {1519, typ_BB, 6}, {1520, typ_BB, 0},  {4095, typ_BB, 0}, {4096, typ_BB, 6},
        {8191, typ_BB, 6}, {8192, typ_BB, 10}, {8193, typ_BB, 0}, {65535, typ_BB, 0},
    };
    // The last column is derived, not listed: 291 and 293 are the idents in this table that must
    // not be repeated. The repetitions test shows the effect, one attempt where five were allowed.
    for (const Row &r : rows)
        QTest::addRow("%d", r.Ident)
            << r.Ident << r.Kind << r.Length << (r.Ident != 291 && r.Ident != 293);
}

// The table, and what a GET and a SET of each ident put on the line: function code by kind,
// the GET request bytes from the caller's buffer, the SET bytes, reversed for all but typ_BB.
void tst_ModbusObj::objectTable()
{
    QFETCH(int, ident);
    QFETCH(int, kind);
    QFETCH(int, requestLength);
    QFETCH(bool, repeatable);

    ObjectType k;
    std::uint16_t length;
    // The return value is not a success flag but tells whether a request for this ident may be
    // repeated; kind and length come back through the other two arguments.
    QCOMPARE(TCustomModbus::GetObjectParameters(ident, k, length), repeatable);
    QCOMPARE(int(k), kind);
    QCOMPARE(int(length), requestLength);

    // Both arrays are indexed by the numeric value of the kind, so their order must follow the
    // ObjectType enumerators. Ident 1 is typ_2B and goes out with function 18, which is entry 2 of
    // the GET table.
    static const int GetFunction[] = {22, 16, 18, 20, 24, 26};
    static const int SetFunction[] = {23, 16, 19, 21, 25, 27};
    const TBytes caller = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Builds the expected frame after address and function: the ident with its high byte first,
    // then the data. For ident 1411 (0x0583, typ_2B, two request bytes) a GET gives 05 83 02 01,
    // because the caller's 1, 2 is reversed while the ident is not.
    auto onWire = [&](int count) {
        TBytes b = caller.left(count);
        if (kind != typ_BB)
            std::reverse(b.begin(), b.end());
        return Bytes({ident >> 8, ident & 0xFF}) + b;
    };

    TModbusDiagnostic diag;
    TScriptedModbus port(&diag);
    port.ReplyObject(ident, TBytes());
    TBytes buffer = caller;
    int size = buffer.size();
    // On a GET the size is the room for the reply, here 12, and not the number of bytes sent; that
    // number comes from the table. The empty reply brings it down to 0.
    QCOMPARE(port.GetObject(QStringLiteral("T"), 5, ident, SpanOf(buffer), size, 1), 0u);
    QCOMPARE(size, 0);
    // value() gives an empty array when nothing was sent, so the comparison fails cleanly instead
    // of indexing out of range.
    QCOMPARE(port.Sent.value(0), Bytes({5, GetFunction[kind]}) + onWire(requestLength));

    port.ReplyObject(ident, TBytes());
    // On a SET the size is the number of bytes to send, and it must be set again because the GET
    // left 0 in it. The buffer still has to hold 1, 2, 3, since an empty reply writes nothing.
    size = 3;
    QCOMPARE(port.SetObject(QStringLiteral("T"), 5, ident, SpanOf(buffer), size, 1), 0u);
    QCOMPARE(port.Sent.value(1), Bytes({5, SetFunction[kind]}) + onWire(3));
}

void tst_ModbusObj::repetitions_data()
{
    QTest::addColumn<int>("ident");
    QTest::addColumn<int>("repetition");
    // Steps: 0 a good reply, a positive failure code, a negative exception code.
    QTest::addColumn<QList<int>>("script");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<quint32>("result");
    // Six steps outlast the largest repetition count of 5, so the number of attempts is decided by
    // the port and not by the end of the script.
    const QList<int> timeouts = {1, 1, 1, 1, 1, 1};
    // A repetition count of 0 or below still makes one attempt.
    QTest::newRow("Repetition 0") << 100 << 0 << timeouts << 1 << 0x80000001u;
    QTest::newRow("Repetition negative") << 100 << -4 << timeouts << 1 << 0x80000001u;
    QTest::newRow("Repetition 3") << 100 << 3 << timeouts << 3 << 0x80000001u;
    QTest::newRow("timeout then reply") << 100 << 3 << QList<int>{1, 0} << 2 << 0u;
    QTest::newRow("ident 291 once") << 291 << 5 << timeouts << 1 << 0x80000001u;
    QTest::newRow("ident 293 once") << 293 << 5 << timeouts << 1 << 0x80000001u;
    QTest::newRow("ident 292 repeated") << 292 << 5 << timeouts << 5 << 0x80000001u;
    // An exception number sits one byte above the 0x80 marker: 6 gives 0x0680, and the failure bit
    // makes it 0x80000680. Exceptions 6 and 11 are tried again although they carry the marker,
    // while 1 and 2 end the request at once.
    QTest::newRow("exception 6 repeated") << 100 << 3 << QList<int>{-6, -6, -6} << 3 << 0x80000680u;
    QTest::newRow("exception 11 repeated")
        << 100 << 3 << QList<int>{-11, -11, -11} << 3 << 0x80000B80u;
    QTest::newRow("exception 6 then reply") << 100 << 3 << QList<int>{-6, 0} << 2 << 0u;
    QTest::newRow("exception 2 stops") << 100 << 3 << QList<int>{-2, 0} << 1 << 0x80000280u;
    QTest::newRow("exception 1 stops") << 100 << 3 << QList<int>{-1, 0} << 1 << 0x80000180u;
    // The marker bit alone decides: a socket code that carries it stops as well.
    QTest::newRow("code 11001 stops") << 100 << 3 << QList<int>{11001, 0} << 1 << 0x80002AF9u;
    // 11001 is 0x2AF9, whose low byte F9 contains 0x80, so it stops. 10060 is 0x274C, whose low
    // byte 4C does not, so two failures are followed by a third attempt that gets the reply.
    QTest::newRow("code 10060 repeated") << 100 << 3 << QList<int>{10060, 10060, 0} << 3 << 0u;
}

void tst_ModbusObj::repetitions()
{
    QFETCH(int, ident);
    QFETCH(int, repetition);
    QFETCH(QList<int>, script);
    QFETCH(int, attempts);
    QFETCH(quint32, result);

    TScriptedModbus port;
    // The whole script is queued before the request, because the repeated attempts happen inside
    // the single GetObject call and take one step each.
    for (int step : script) {
        if (step == 0)
            port.ReplyObject(ident, Bytes({0x12}));
        else if (step > 0)
            port.FailNext(step);
        else
            port.ReplyException(-step);
    }
    TBytes buffer(8, 0);
    int size = buffer.size();
    QCOMPARE(port.GetObject(QStringLiteral("T"), 5, ident, SpanOf(buffer), size, repetition),
             result);
    // Sent gains a frame for every attempt, also for those that fail, so its size is the attempt
    // count.
    QCOMPARE(port.Sent.size(), attempts);
}

void tst_ModbusObj::failureHandling_data()
{
    QTest::addColumn<int>("interfaceType");
    // A positive failure code or a negative exception code.
    QTest::addColumn<int>("failure");
    // Names the one failure counter that must rise; the test requires the other three to stay at
    // 0.
    QTest::addColumn<QString>("counter");
    QTest::addColumn<bool>("staysOpen");
    QTest::newRow("timeout closes") << int(niCOM) << 1 << "TimeoutError" << false;
    // A timeout does not close a modem line, though it closes a serial one.
    QTest::newRow("timeout on a modem line") << int(niMODEM) << 1 << "TimeoutError" << true;
    QTest::newRow("exception reply") << int(niCOM) << -2 << "ExceptionError" << true;
    QTest::newRow("line error") << int(niCOM) << 2 << "CommunicationError" << false;
    QTest::newRow("code 4") << int(niCOM) << 4 << "CommunicationError" << false;
    QTest::newRow("code 8") << int(niCOM) << 8 << "CommunicationError" << false;
    QTest::newRow("checksum") << int(niCOM) << 17 << "CommunicationError" << false;
    QTest::newRow("wrong address") << int(niCOM) << 19 << "OtherError" << false;
    QTest::newRow("driver failure") << int(niCOM) << 4106 << "OtherError" << false;
    // Code 512 is the only positive code in these serial rows that leaves the port open.
    QTest::newRow("port busy") << int(niCOM) << 512 << "OtherError" << true;
    QTest::newRow("socket code") << int(niTCP) << 10060 << "OtherError" << false;
    // The exemption for modem lines does not extend to socket codes: 10054 closes the port there
    // as well.
    QTest::newRow("socket code on a modem") << int(niMODEM) << 10054 << "OtherError" << false;
    QTest::newRow("unknown host") << int(niTCP) << 11001 << "OtherError" << false;
}

void tst_ModbusObj::failureHandling()
{
    QFETCH(int, interfaceType);
    QFETCH(int, failure);
    QFETCH(QString, counter);
    QFETCH(bool, staysOpen);

    TModbusDiagnostic diag;
    TScriptedModbus port(&diag);
    port.SetInterfaceType(TypeInterface(interfaceType));
    if (failure > 0)
        port.FailNext(failure);
    else
        port.ReplyException(-failure);
    TBytes buffer(4, 0);
    int size = buffer.size();
    // An exception number is first moved into its code form and then marked as a failure: 2
    // becomes 0x0280 and then 0x80000280. A plain code such as 1 only gets the failure mark,
    // 0x80000001.
    const quint32 expected =
        failure > 0 ? ModbusResult(failure) : ModbusResult(ModbusExceptionCode(-failure));
    QCOMPARE(port.GetObject(QStringLiteral("T"), 7, 100, SpanOf(buffer), size, 1), expected);
    QCOMPARE(port.IsOpen(), staysOpen);

    const TModbusDiagnosticValues v = CountersOf(diag, 7);
    // A failed exchange still counts as a message, unlike a request refused because the port is
    // closed, which autoOpenOff expects to leave this counter at 0.
    QCOMPARE(v.TotalMessage, 1);
    const QMap<QString, int> failures = {{"TimeoutError", v.TimeoutError},
                                         {"ExceptionError", v.ExceptionError},
                                         {"CommunicationError", v.CommunicationError},
                                         {"OtherError", v.OtherError}};
    // All four counters are compared, so a failure booked twice or under a second heading is
    // caught too.
    for (auto it = failures.begin(); it != failures.end(); ++it)
        QCOMPARE(it.value(), it.key() == counter ? 1 : 0);
}

void tst_ModbusObj::byteReversal_data()
{
    QTest::addColumn<int>("ident");
    // As the relay sends it, and as the caller keeps it.
    QTest::addColumn<TBytes>("wire");
    QTest::addColumn<TBytes>("caller");
    // typ_BB passes through unchanged. The other five kinds are reversed as a whole and not word
    // by word: typ_4B turns 1 2 3 4 into 4 3 2 1, not 2 1 4 3.
    QTest::newRow("typ_BB") << 100 << Bytes({1, 2, 3}) << Bytes({1, 2, 3});
    QTest::newRow("typ_0B") << 273 << Bytes({1, 2, 3}) << Bytes({3, 2, 1});
    QTest::newRow("typ_2B") << 1 << Bytes({0x12, 0x34}) << Bytes({0x34, 0x12});
    QTest::newRow("typ_4B") << 303 << Bytes({1, 2, 3, 4}) << Bytes({4, 3, 2, 1});
    QTest::newRow("typ_TT") << 4 << Bytes({1, 2, 3, 4, 5, 6}) << Bytes({6, 5, 4, 3, 2, 1});
    QTest::newRow("typ_H") << 3 << Bytes({0xAB, 0xCD}) << Bytes({0xCD, 0xAB});
}

void tst_ModbusObj::byteReversal()
{
    QFETCH(int, ident);
    QFETCH(TBytes, wire);
    QFETCH(TBytes, caller);

    TScriptedModbus port;
    port.ReplyObject(ident, wire);
    // The 0xEE filler makes a write past the reply visible: after a three-byte reply the remaining
    // 13 bytes must still be 0xEE.
    TBytes buffer(16, char(0xEE));
    int size = buffer.size();
    QCOMPARE(port.GetObject(QStringLiteral("T"), 1, ident, SpanOf(buffer), size, 1), 0u);
    QCOMPARE(size, caller.size());
    QCOMPARE(buffer.left(size), caller);
    QCOMPARE(buffer.mid(size), TBytes(16 - size, char(0xEE)));

    // The way back: the bytes the caller received are sent with a SET and must appear on the line
    // exactly as the relay gave them, so the reversal has to be its own inverse.
    port.ReplyObject(ident, TBytes());
    TBytes out = caller;
    size = out.size();
    QCOMPARE(port.SetObject(QStringLiteral("T"), 1, ident, SpanOf(out), size, 1), 0u);
    // Skips four bytes: address, function and the two ident bytes.
    QCOMPARE(port.Sent.last().mid(4), wire);
}

void tst_ModbusObj::replyChecks_data()
{
    QTest::addColumn<TBytes>("replyPdu");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("bufferLength");
    QTest::addColumn<quint32>("result");
    QTest::addColumn<int>("sizeAfter");
    // The first two bytes are the ident, high byte first: 0x0164 is 356, the ident the test asks
    // for. Four data bytes follow.
    const TBytes fourBytes = Bytes({0x01, 0x64, 1, 2, 3, 4});
    QTest::newRow("fits") << fourBytes << 4 << 4 << 0u << 4;
    // A reply that does not fit is refused whole rather than cut to three bytes, and the size
    // keeps the value the caller passed.
    QTest::newRow("more than Size") << fourBytes << 3 << 8 << 0x80000016u << 3;
    // A size of 0 is the exception to that rule: the same four bytes are dropped and the request
    // succeeds.
    QTest::newRow("Size 0 takes nothing") << fourBytes << 0 << 8 << 0u << 0;
    // The caller's Size says 8 but its buffer holds only 2.
    QTest::newRow("more than the buffer") << fourBytes << 8 << 2 << 0x80000016u << 8;
    // 0x0165 is 357, so the reply belongs to a different object and is refused even though its
    // length would fit.
    QTest::newRow("another ident") << Bytes({0x01, 0x65, 1}) << 4 << 4 << 0x80000014u << 4;
    // A single byte cannot hold the two-byte ident, which has its own code, 0x17.
    QTest::newRow("no ident") << Bytes({0x01}) << 4 << 4 << 0x80000017u << 4;
}

void tst_ModbusObj::replyChecks()
{
    QFETCH(TBytes, replyPdu);
    QFETCH(int, size);
    QFETCH(int, bufferLength);
    QFETCH(quint32, result);
    QFETCH(int, sizeAfter);

    TModbusDiagnostic diag;
    TScriptedModbus port(&diag);
    // Queued as a raw PDU so that the ident in the reply can be wrong or incomplete.
    port.ReplyPDU(replyPdu);
    TBytes backing(16, char(0xEE));
    // The span covers only bufferLength of the 16 bytes. With a length of 2, a write beyond the
    // span would still land in backing, where the 0xEE comparison finds it.
    TByteSpan data(reinterpret_cast<std::uint8_t *>(backing.data()), bufferLength);
    QCOMPARE(port.GetObject(QStringLiteral("T"), 1, 356, data, size, 1), result);
    QCOMPARE(size, sizeAfter);
    // A refused reply must leave the buffer untouched, count once under OtherError and close the
    // port, although bytes did arrive.
    if (result != 0) {
        QCOMPARE(backing, TBytes(16, char(0xEE)));
        QCOMPARE(CountersOf(diag, 1).OtherError, 1);
        QVERIFY(!port.IsOpen());
    } else {
        QCOMPARE(backing.mid(size), TBytes(16 - size, char(0xEE)));
    }
}

void tst_ModbusObj::requestBytesBeyondBuffer_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("ident");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("bufferLength");
    // The bound for the request bytes is the buffer itself: the size of 100 does not help when
    // ident 4096 needs six bytes and only four exist.
    QTest::newRow("GET 4096 sends 6 of a 4-byte buffer") << false << 4096 << 100 << 4;
    QTest::newRow("GET 8192 sends 10 of a 9-byte buffer") << false << 8192 << 9 << 9;
    QTest::newRow("GET 16 sends 2 of an empty buffer") << false << 16 << 0 << 0;
    QTest::newRow("SET beyond the buffer") << true << 100 << 5 << 4;
    // Here the buffer is large enough, so the length alone causes the refusal: 65536 no longer
    // fits in 16 bits.
    QTest::newRow("SET above 65535") << true << 100 << 65536 << 70000;
    QTest::newRow("SET negative") << true << 100 << -1 << 4;
}

// Refused as a range error before anything goes out, and not counted.
void tst_ModbusObj::requestBytesBeyondBuffer()
{
    QFETCH(bool, write);
    QFETCH(int, ident);
    QFETCH(int, size);
    QFETCH(int, bufferLength);

    TModbusDiagnostic diag;
    TScriptedModbus port(&diag);
    std::vector<std::uint8_t> buffer(bufferLength);
    // TransferObject serves both directions, with write choosing SET or GET. Three attempts are
    // allowed, so an empty Sent also shows that the refusal is not retried.
    QCOMPARE(port.TransferObject(write, QStringLiteral("T"), 1, ident, buffer, size, 3),
             ModbusUnexpectedResult);
    QVERIFY(port.Sent.isEmpty());
    // Not even a counters entry for the address may be created.
    QCOMPARE(diag.Count(), 0);
}

void tst_ModbusObj::broadcast()
{
    TModbusDiagnostic diag;
    TScriptedModbus port(&diag);
    // This reply is queued only to show that it is not consumed.
    port.ReplyObject(1, Bytes({1, 2}));
    TBytes buffer = Bytes({9, 9});
    int size = 2;
    // Address 0 is the broadcast address, which no device answers. The GET must therefore succeed
    // without waiting, return a size of 0 and leave the buffer as it was.
    QCOMPARE(port.GetObject(QStringLiteral("T"), 0, 1, SpanOf(buffer), size, 3), 0u);
    QCOMPARE(size, 0);
    QCOMPARE(buffer, Bytes({9, 9}));
    // Exactly one frame goes out in spite of a repetition count of 3.
    QCOMPARE(port.Sent, QList<TBytes>({Bytes({0, 18, 0, 1})}));
    // The queued reply is still there, so the port never tried to read one.
    QCOMPARE(port.StepsLeft(), 1);
    QCOMPARE(CountersOf(diag, 0).TotalMessage, 1);
}

void tst_ModbusObj::autoOpenOff()
{
    TModbusDiagnostic diag;
    TScriptedModbus port(&diag);
    port.AutoOpen = false;
    TBytes buffer(4, 0);
    int size = 4;
    // With AutoOpen off a request may not open the port itself, so all three ways of sending must
    // fail with code 0x0100 before touching the line.
    QCOMPARE(port.SetObject(QStringLiteral("T"), 3, 100, SpanOf(buffer), size, 3), 0x80000100u);
    QCOMPARE(port.GetObject(QStringLiteral("T"), 3, 100, SpanOf(buffer), size, 3), 0x80000100u);
    std::uint8_t address = 3, function = 3;
    std::uint16_t frameSize = 4;
    QCOMPARE(port.SendFrame(address, function, SpanOf(buffer), frameSize), 0x80000100u);
    QVERIFY(port.Events.isEmpty());
    const TModbusDiagnosticValues v = CountersOf(diag, 3);
    QCOMPARE(v.TotalMessage, 0);
    // One count for each of the three calls, although two of them allowed three attempts: this
    // failure is not repeated.
    QCOMPARE(v.OtherError, 3);
}

void tst_ModbusObj::logLinesAndNotices()
{
    TMessageSink sink;
    TScriptedModbus port;
    port.SetLogNotify(sink.Handle, WM_USER + 45);
    port.SetBusyNotify(sink.Handle, WM_USER + 46, WM_USER + 47);
    // The timeout on the first of two attempts forces a close and a reopen, so the log has to show
    // the whole recovery.
    port.FailNext(1);
    port.ReplyObject(1, Bytes({0x12, 0x34}));
    TBytes buffer(2, 0);
    int size = 2;
    QCOMPARE(port.GetObject(QStringLiteral("Test"), 5, 1, SpanOf(buffer), size, 2), 0u);

    // The order matters: the port is closed before the error line is written, and the second
    // attempt opens it again. In the frames 05 is the address, 12 is function 18 in hex and 00 01
    // is the ident; the log shows wire order, before any reversal.
    const QStringList expected = {
        "Test [SCRIPT]; Port otwarty",
        "Test [SCRIPT]; Q:05 12 00 01 ",
        "Test [SCRIPT]; Port zamknięty",
        "Test [SCRIPT]; E:Brak odpowiedzi urządzenia (Timeout)(kod błędu=0x0001)",
        "Test [SCRIPT]; Port otwarty",
        "Test [SCRIPT]; Q:05 12 00 01 ",
        "Test [SCRIPT]; R:05 12 00 01 12 34 ",
    };
    // LockList needs a matching UnlockList. The lines are copied and the lock released before
    // comparing, because a failing QCOMPARE returns from the function and would leave the list
    // locked.
    QStringList *lines = port.LogLines.LockList();
    const QStringList got = *lines;
    port.LogLines.UnlockList();
    QCOMPARE(got, expected);

    // The messages are delivered through the event loop, hence the waiting comparison. Seven log
    // lines and two busy notices make nine messages.
    QTRY_COMPARE(sink.Received.size(), expected.size() + 2);
    QCOMPARE(sink.Received.first().Msg, WM_USER + 46);
    QCOMPARE(sink.Received.last().Msg, WM_USER + 47);
    // The busy notices frame the request as a whole and not each attempt: index 0 is the start, 1
    // to 7 are the log lines and 8 is the end.
    for (int i = 1; i <= expected.size(); ++i) {
        const TMessage &m = sink.Received[i];
        QCOMPARE(m.Msg, WM_USER + 45);
        // The notice carries no text, only the address of the port's list, so a receiver reads the
        // lines from there and the port has to outlive the message.
        QCOMPARE(m.WParam, reinterpret_cast<WPARAM>(&port.LogLines));
        QCOMPARE(m.LParam, 0);
    }
    for (const TMessage &m : {sink.Received.first(), sink.Received.last()}) {
        QCOMPARE(m.WParam, WPARAM(0));
        QCOMPARE(m.LParam, 0);
    }
}

void tst_ModbusObj::noLogWithoutWindow()
{
    TMessageSink sink;
    TScriptedModbus port;
    TBytes buffer(2, 0);
    int size = 2;
    // Nothing set: no lines. A window of -1 or a message of 0: none either.
    port.GetObject(QStringLiteral("T"), 5, 1, SpanOf(buffer), size, 1);
    port.SetLogNotify(INVALID_HWND, WM_USER + 45);
    port.SetBusyNotify(INVALID_HWND, WM_USER + 46, WM_USER + 47);
    port.GetObject(QStringLiteral("T"), 5, 1, SpanOf(buffer), size, 1);
    port.SetLogNotify(sink.Handle, 0);
    port.SetBusyNotify(sink.Handle, 0, 0);
    port.GetObject(QStringLiteral("T"), 5, 1, SpanOf(buffer), size, 1);
    // The results of the three requests are ignored; it only matters that they went out, so the
    // empty log is not due to missing traffic.
    QCOMPARE(port.Sent.size(), 3);
    QVERIFY(port.LogLines.LockList()->isEmpty());
    port.LogLines.UnlockList();
    // Delivers anything still waiting in the event queue; without it the sink would be empty even
    // if a notice had been posted.
    QCoreApplication::processEvents();
    QVERIFY(sink.Received.isEmpty());
}

void tst_ModbusObj::errorNumberFromText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("raised");
    QTest::newRow("number in parentheses")
        << 10000 << "Błąd gniazda: Odmowa (10061), w API 'connect'" << 10061;
    // The search takes the first pair of parentheses, so 10065 wins over the later 10061 and over
    // the code 10054 itself.
    QTest::newRow("first parentheses count") << 10054 << "Błąd (10065) po (10061)" << 10065;
    QTest::newRow("no number") << 10054 << "Błąd gniazda" << 10054;
    QTest::newRow("empty text") << 10054 << "" << 10054;
    QTest::newRow("no closing parenthesis") << 10054 << "Błąd (10061" << 10054;
    QTest::newRow("not a number") << 10054 << "Błąd (kod)" << 10054;
    // Taking 0 would report the failure as success.
    QTest::newRow("zero") << 10054 << "Błąd (0)" << 10054;
    // Only some codes give way to the number in the text: 10000 and 10054 do, 19 does not.
    QTest::newRow("own code keeps its code") << 19 << "Błąd (10061)" << 19;
}

void tst_ModbusObj::errorNumberFromText()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(int, raised);
    TScriptedModbus port;
    // The text travels with the failure, as a socket error message would, and the port has to pick
    // the number out of it.
    port.FailNext(code, text);
    TBytes buffer(2, 0);
    int size = 2;
    QCOMPARE(port.GetObject(QStringLiteral("T"), 5, 1, SpanOf(buffer), size, 1),
             ModbusResult(raised));
    QVERIFY(!port.IsOpen());
}

void tst_ModbusObj::sendPDU_data()
{
    QTest::addColumn<TBytes>("request");
    QTest::addColumn<int>("bufferLength");
    QTest::addColumn<int>("address");
    // Empty: every exchange times out.
    QTest::addColumn<TBytes>("reply");
    QTest::addColumn<int>("repetition");
    QTest::addColumn<quint32>("result");
    QTest::addColumn<TBytes>("dataAfter");
    QTest::addColumn<int>("attempts");
    const TBytes request = Bytes({0x00, 0x6B, 0x00, 0x03});
    const TBytes reply = Bytes({0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64});
    QTest::newRow("reply as it came") << request << 8 << 1 << reply << 1 << 0u << reply << 1;
    // The reply has seven bytes and the buffer six, so it is refused although the four-byte
    // request did fit.
    QTest::newRow("reply longer than the buffer")
        << request << 6 << 1 << reply << 1 << 0x80000016u << TBytes() << 1;
    // The empty reply column makes every exchange time out, yet the result is 0 because a
    // broadcast does not wait for an answer.
    QTest::newRow("broadcast") << request << 8 << 0 << TBytes() << 1 << 0u << TBytes() << 1;
    // An ident that an object request never repeats is just data here.
    QTest::newRow("every PDU may be repeated")
        << Bytes({0x01, 0x23}) << 8 << 1 << TBytes() << 3 << 0x80000001u << TBytes() << 3;
    // The 4097 bytes fit the caller's 5000, so the refusal comes from the port's own limit. It
    // happens before sending, which leaves 0 attempts out of 3.
    QTest::newRow("more than the frame buffer")
        << TBytes(4097, 0) << 5000 << 1 << reply << 3 << 0x80000402u << TBytes() << 0;
    // The request counts four bytes but the span covers three, so nothing may be sent.
    QTest::newRow("Size beyond the buffer")
        << request << 3 << 1 << reply << 1 << ModbusUnexpectedResult << TBytes() << 0;
}

void tst_ModbusObj::sendPDU()
{
    QFETCH(TBytes, request);
    QFETCH(int, bufferLength);
    QFETCH(int, address);
    QFETCH(TBytes, reply);
    QFETCH(int, repetition);
    QFETCH(quint32, result);
    QFETCH(TBytes, dataAfter);
    QFETCH(int, attempts);

    TScriptedModbus port;
    if (reply.isEmpty())
        port.FailAlways(mbeTimeout);
    else
        port.ReplyPDU(reply);
    // Lays out the caller's buffer, then a guard zone. For a four-byte request and a length of 8
    // that is four request bytes, four of 0xEE and eight of 0x5A. The max() keeps the filler count
    // at 0 when the request is longer than the buffer.
    TBytes backing = request.left(bufferLength);
    backing.append(TBytes(std::max<qsizetype>(bufferLength - request.size(), 0), char(0xEE)));
    backing.append(TBytes(8, char(0x5A)));
    TByteSpan data(reinterpret_cast<std::uint8_t *>(backing.data()), bufferLength);
    // Takes the full request length even when the buffer was cut shorter, which is what the row
    // with a size beyond the buffer relies on.
    int size = request.size();
    QCOMPARE(port.SendPDU(QStringLiteral("T"), address, 3, data, size, repetition), result);
    QCOMPARE(port.Sent.size(), attempts);
    if (attempts > 0 && request.size() <= bufferLength)
        QCOMPARE(port.Sent.first(), Bytes({address, 3}) + request);
    if (result == 0) {
        QCOMPARE(size, int(dataAfter.size()));
        QCOMPARE(backing.left(size), dataAfter);
    }
    // Nothing past the caller's buffer is ever touched.
    QCOMPARE(backing.right(8), TBytes(8, char(0x5A)));
}

void tst_ModbusObj::sendFrame()
{
    TMessageSink sink;
    TScriptedModbus port;
    port.SetLogNotify(sink.Handle, WM_USER + 45);
    port.SetBusyNotify(sink.Handle, WM_USER + 46, WM_USER + 47);
    port.SetSourceName(QStringLiteral("Klient"));

    const TBytes reply = Bytes({0x04, 0x00, 0x01, 0x00, 0x02});
    port.ReplyPDU(reply);
    TBytes buffer = Bytes({0x00, 0x01, 0x00, 0x02, 0, 0});
    std::uint8_t address = 1, function = 3;
    std::uint16_t size = 4;
    QCOMPARE(port.SendFrame(address, function, SpanOf(buffer), size), 0u);
    // The size now holds the reply length, 5, which is more than the 4 sent but within the
    // six-byte buffer.
    QCOMPARE(size, 5);
    QCOMPARE(buffer.left(5), reply);
    QCOMPARE(port.Sent.first(), Bytes({1, 3, 0x00, 0x01, 0x00, 0x02}));

    // An exception response gives the relay's exception code as the one byte.
    port.ReplyException(2);
    // Must be set again, since the previous call left the reply length in it.
    size = 4;
    QCOMPARE(port.SendFrame(address, function, SpanOf(buffer), size), 0x80000280u);
    QCOMPARE(size, 1);
    QCOMPARE(int(buffer[0]), 2);
    // The exception must not leak into the caller's address or function: both stay usable for the
    // next frame.
    QCOMPARE(address, 1);
    QCOMPARE(function, 3);

    // A reply longer than the buffer is refused, the buffer left alone.
    port.ReplyPDU(TBytes(7, 1));
    TBytes small = Bytes({0x00, 0x01, 0x00, 0x02});
    size = 4;
    QCOMPARE(port.SendFrame(address, function, SpanOf(small), size), 0x80000016u);
    QCOMPARE(small, Bytes({0x00, 0x01, 0x00, 0x02}));
    // Five bytes from a four-byte buffer are refused as a range error, the same rule as for
    // objects and PDUs.
    size = 5;
    QCOMPARE(port.SendFrame(address, function, SpanOf(small), size), ModbusUnexpectedResult);

    // No busy notices, and the source name of the port stays.
    QStringList *lines = port.LogLines.LockList();
    QVERIFY(!lines->isEmpty());
    for (const QString &line : *lines)
        QVERIFY2(line.startsWith(QLatin1String("Klient [SCRIPT]; ")), qPrintable(line));
    const int lineCount = lines->size();
    port.LogLines.UnlockList();
    // Requires exactly one message per log line, so a busy notice would make the count too high
    // even though both busy messages are configured.
    QTRY_COMPARE(sink.Received.size(), lineCount);
    for (const TMessage &m : sink.Received)
        QCOMPARE(m.Msg, WM_USER + 45);
}

void tst_ModbusObj::portMutex()
{
    TScriptedModbus port;
    QVERIFY(!port.IsBusy());
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    bool lockedThere = false;
    // The port must be held by another thread, since it does not look busy to its own holder. This
    // thread takes the port, reports it through held, sleeps until release is set and then
    // unlocks, as the unlock has to come from the thread that locked.
    std::thread holder([&] {
        lockedThere = port.LockPort();
        std::unique_lock<std::mutex> lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        if (lockedThere)
            port.UnlockPort();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers the case where the holder signals before this wait begins.
        cv.wait(lock, [&] { return held; });
    }
    QVERIFY(lockedThere);
    QVERIFY(port.IsBusy());
    // The wait is MutexWait + 3000 ms; shortened so the refusal comes at once.
    port.MutexWait = -2990;
    // With -2990 the wait is 10 ms, after which LockPort gives up and returns false.
    QVERIFY(!port.LockPort());
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    // The holder unlocks after it wakes, so the port is certain to be free only once the thread
    // has ended.
    holder.join();
    QVERIFY(!port.IsBusy());
    port.MutexWait = 3000;
    // The holder may take it again; to itself the port is not busy.
    QVERIFY(port.LockPort());
    // A second lock by the same thread succeeds at once, so the mutex is recursive and needs one
    // unlock for each lock.
    QVERIFY(port.LockPort());
    QVERIFY(!port.IsBusy());
    bool busyElsewhere = false;
    // IsBusy answers for the thread that asks, so the question is put from a second one. Joining
    // at once makes the result readable on the next line.
    std::thread([&] { busyElsewhere = port.IsBusy(); }).join();
    QVERIFY(busyElsewhere);
    port.UnlockPort();
    port.UnlockPort();
}

// Eight threads share one port through its mutex; every request and counter comes through.
void tst_ModbusObj::requestsFromEightThreads()
{
    TModbusDiagnostic diag;
    TScriptedModbus port(&diag);
    constexpr int Threads = 8, Requests = 200;
    // The workers only count their failures; the comparison is made on the main thread after all
    // of them have been joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // The thread number is captured by value, because the loop variable changes while the workers
    // run.
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < Requests; ++i) {
                if (!port.LockPort()) {
                    ++failures;
                    continue;
                }
                // Queuing the reply and requesting it must happen under one lock. The script is
                // shared, so otherwise another thread could take this reply. Ident 1 is reversed:
                // thread 3 in round 5 queues 3, 5 and must read 5, 3.
                port.ReplyObject(1, Bytes({t, i & 0xFF}));
                std::uint8_t buffer[2];
                int size = 2;
                // The address 1 + t gives each thread its own counters and avoids 0, which would
                // be a broadcast without a reply.
                if (port.GetObject(QStringLiteral("T"), 1 + t, 1, buffer, size, 1) != 0 ||
                    buffer[0] != (i & 0xFF) || buffer[1] != t)
                    ++failures;
                port.UnlockPort();
            }
        });
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(failures.load(), 0);
    for (int t = 0; t < Threads; ++t)
        QCOMPARE(CountersOf(diag, 1 + t).TotalMessage, Requests);
}

void tst_ModbusObj::interfaceNameAndAssign()
{
    TScriptedModbus source, target;
    QString name;
    source.GetInterfaceName(name);
    QCOMPARE(name, QStringLiteral(": Bez nazwy"));

    source.SetInterfaceName(QStringLiteral("Linia 1"));
    source.AutoOpen = false;
    source.SetAutoClose(true);
    source.SetTimeAutoClose(1234);
    source.SetSlaveAddress(17);
    // Assign has to carry over the name, the open and close settings and the slave address, each
    // set above to a value chosen for this test.
    target.Assign(&source);
    target.GetInterfaceName(name);
    QCOMPARE(name, QStringLiteral("Linia 1"));
    QCOMPARE(target.AutoOpen.load(), false);
    QCOMPARE(target.AutoClose.load(), true);
    QCOMPARE(target.TimeAutoClose.load(), 1234);
    QCOMPARE(int(target.CurrentAddress()), 17);

    // A source without a name hands on the default text itself.
    TScriptedModbus unnamed;
    // Assigning from the unnamed port replaces "Linia 1", so an unset name does not leave the old
    // one in place.
    target.Assign(&unnamed);
    target.GetInterfaceName(name);
    QCOMPARE(name, QStringLiteral(": Bez nazwy"));
    QVERIFY_THROWS_EXCEPTION(EConvertError, target.Assign(nullptr));
}

void tst_ModbusObj::properties_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("interfaceType");
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<QString>("listItems");
    QTest::addColumn<int>("itemIndex");
    QTest::addColumn<int>("style");
    const QString types = QStringLiteral("RS232/RS485,MODEM,TCP/IP");
    // The item index is the position in the list text: serial is entry 0 and TCP entry 2.
    QTest::newRow("type serial") << 2 << int(niCOM) << "" << types << 0 << 2;
    QTest::newRow("type TCP") << 2 << int(niTCP) << "" << types << 2 << 2;
    QTest::newRow("name") << 3 << int(niCOM) << "Linia"
                          << "Linia" << 0 << 1;
    // The items form one comma-separated text, so a name with a blank, a comma or a quote is put
    // in quotes and inner quotes are doubled: a"b,c becomes "a""b,c". The default name contains a
    // blank and is quoted too.
    QTest::newRow("name with a blank") << 3 << int(niCOM) << "Linia 1"
                                       << "\"Linia 1\"" << 0 << 1;
    QTest::newRow("name with a quote") << 3 << int(niCOM) << "a\"b,c"
                                       << "\"a\"\"b,c\"" << 0 << 1;
    QTest::newRow("default name") << 3 << int(niCOM) << ""
                                  << "\": Bez nazwy\"" << 0 << 1;
    QTest::newRow("protocol") << 4 << int(niCOM) << ""
                              << "Scripted" << 0 << 1;
    QTest::newRow("0") << 0 << int(niCOM) << ""
                       << "" << 0 << 0;
    QTest::newRow("line property") << 5 << int(niCOM) << ""
                                   << "" << 0 << 0;
    QTest::newRow("19") << 19 << int(niCOM) << ""
                        << "" << 0 << 0;
}

void tst_ModbusObj::properties()
{
    QFETCH(int, index);
    QFETCH(int, interfaceType);
    QFETCH(QString, interfaceName);
    QFETCH(QString, listItems);
    QFETCH(int, itemIndex);
    QFETCH(int, style);
    TScriptedModbus port;
    port.SetInterfaceType(TypeInterface(interfaceType));
    port.SetInterfaceName(interfaceName);
    // The stale text and the 7s show that GetProperty overwrites all three outputs, also for an
    // index that has no property.
    QString items = QStringLiteral("stale");
    int item = 7, st = 7;
    port.GetProperty(index, items, item, st);
    QCOMPARE(items, listItems);
    QCOMPARE(item, itemIndex);
    QCOMPARE(st, style);
}

void tst_ModbusObj::timeSynchronisation()
{
    TScriptedModbus port;
    QCOMPARE(port.OptionCount(), 1);
    QString text;
    int powers = 9, level = 9, tag = 9, mode = 9;
    port.OptionProperty(0, text, powers, level, tag, mode);
    QCOMPARE(text, QStringLiteral("Synchronizacja czasu"));
    QCOMPARE(QList<int>({powers, level, tag, mode}), QList<int>({0, 0, 3, 1}));
    // There is one option, so index 1 is past the end and must clear the outputs rather than keep
    // the values of option 0.
    port.OptionProperty(1, text, powers, level, tag, mode);
    QCOMPARE(text, QString());
    QCOMPARE(QList<int>({powers, level, tag, mode}), QList<int>({0, 0, 0, 0}));

    // Executing an option that does not exist must not send anything.
    port.OptionExecute(1, 0, QString(), QString(), 0, 0, 0, 0);
    QVERIFY(port.Sent.isEmpty());
    const QDateTime before = QDateTime::currentDateTime();
    port.OptionExecute(0, 0, QString(), QString(), 0, 0, 0, 0);
    QCOMPARE(port.Sent.size(), 1);
    // Broadcast of ident 4 with function 25: seconds of the local clock since 1970, then the
    // milliseconds, most significant byte first.
    const TBytes frame = port.Sent.first();
    QCOMPARE(frame.left(4), Bytes({0, 25, 0, 4}));
    QCOMPARE(frame.size(), 10);
    // Skips address, function and ident, leaving four bytes of seconds and two of milliseconds.
    const auto *p = reinterpret_cast<const std::uint8_t *>(frame.constData()) + 4;
    // The first byte is widened before the shift, because 0x80 or more moved up by 24 bits would
    // not fit an int.
    const qint64 seconds = (qint64(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    const int msec = (p[4] << 8) | p[5];
    // Reads the local date and time as if they were UTC, which gives seconds on the local clock:
    // at two hours ahead of UTC the value is 7200 above the true epoch time. The check allows 60
    // seconds for a slow run.
    const qint64 local = QDateTime(before.date(), before.time(), Qt::UTC).toSecsSinceEpoch();
    QVERIFY2(seconds >= local && seconds <= local + 60,
             qPrintable(QString::number(seconds - local)));
    QVERIFY(msec < 1000);
    // The option opens the port, sends once and closes it again, and the check after this one
    // shows that it also gives back the mutex.
    QCOMPARE(port.Events, QStringList({"open", "send", "close"}));
    QVERIFY(!port.IsBusy());
}

void tst_ModbusObj::hexText()
{
    const std::uint8_t bytes[] = {1, 3, 0, 16, 0xAB};
    QString text;
    // Each byte becomes two upper-case hex digits and a blank, the last one included: 16 gives "10
    // ". The count, not the array, sets the end, so 0xAB is left out here.
    TCustomModbus::HexText(bytes, 4, text);
    QCOMPARE(text, QStringLiteral("01 03 00 10 "));
    TCustomModbus::HexText(bytes + 4, 1, text);
    QCOMPARE(text, QStringLiteral("AB "));
    // A count of 0 must clear the text, which still holds "AB " from the call before.
    TCustomModbus::HexText(bytes, 0, text);
    QCOMPARE(text, QString());
}

// Supplies a QCoreApplication without a GUI, whose event loop the message tests depend on. The moc
// output is included below because the Q_OBJECT class is declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_ModbusObj)
#include "tst_ModbusObj.moc"
