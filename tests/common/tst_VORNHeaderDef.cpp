/*
 * Checks the byte form of file transfer requests, their echo in replies and the header at the
 * start of a transferred file. The ident selects the record: 0x1000 to 0x1FFF uses 6 bytes with
 * offset and count, 0x2000 to 0x2FFF uses 10 bytes with a selector in front, and other idents have
 * no transfer. The tests go from size to writing, reading back and comparing with the request,
 * mostly on hand-written hex in little-endian order. Raised turns a thrown ETransferFileError into
 * its message, so that failures can be compared like other results.
 */
#include "CRCUnit.h"
#include "VORNHeaderDef.h"

#include <QtTest>

namespace {

// An empty result means that nothing was thrown. Only ETransferFileError is caught, so another
// exception still breaks the test.
QString Raised(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ETransferFileError &e) {
        return e.Message;
    }
    return QString();
}

// Copies n bytes, zeros included, so the result doesn't depend on the buffer afterwards.
QByteArray Bytes(const std::uint8_t *p, std::size_t n)
{
    return QByteArray(reinterpret_cast<const char *>(p), qsizetype(n));
}

} // namespace

class tst_VORNHeaderDef : public QObject {
    Q_OBJECT

private slots:
    void transferHeaderSize_data();
    void transferHeaderSize();
    void wireForm_data();
    void wireForm();
    void readsEcho();
    void checksEcho_data();
    void checksEcho();
    void fileHeaderLayout();
};

// The rows sit on both edges of each range. An ident outside them raises an error that names it
// with four hex digits, leading zero included, as in 0x0FFF.
void tst_VORNHeaderDef::transferHeaderSize_data()
{
    QTest::addColumn<int>("ident");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("message");
    QTest::newRow("0x1096") << 0x1096 << 6 << QString();
    QTest::newRow("0x1000") << 0x1000 << 6 << QString();
    QTest::newRow("0x1FFF") << 0x1FFF << 6 << QString();
    QTest::newRow("0x2000") << 0x2000 << 10 << QString();
    QTest::newRow("0x2FFF") << 0x2FFF << 10 << QString();
    QTest::newRow("0x3000") << 0x3000 << 0
                            << "Brak implementacji funkcji pobierania pliku dla obiektu 0x3000";
    QTest::newRow("0x0FFF") << 0x0FFF << 0
                            << "Brak implementacji funkcji pobierania pliku dla obiektu 0x0FFF";
    QTest::newRow("0xABCD") << 0xABCD << 0
                            << "Brak implementacji funkcji pobierania pliku dla obiektu 0xABCD";
}

void tst_VORNHeaderDef::transferHeaderSize()
{
    QFETCH(int, ident);
    QFETCH(int, size);
    QFETCH(QString, message);
    // Keeps its 0 when the call throws, because the assignment is then not reached; that is why
    // the failing rows expect size 0.
    int got = 0;
    QCOMPARE(Raised([&] { got = TransferHeaderSize(std::uint16_t(ident)); }), message);
    QCOMPARE(got, size);
}

void tst_VORNHeaderDef::wireForm_data()
{
    QTest::addColumn<int>("ident");
    QTest::addColumn<std::uint32_t>("selector");
    QTest::addColumn<std::uint32_t>("offset");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("wire");
    // Offset ffffffff and count 32 (2000) fill six bytes. The selector 7 has no place in this
    // form, and the last four bytes keep their fill.
    QTest::newRow("header request, 0x1000 range")
        << 0x1096 << std::uint32_t(7) << FileHeaderOffset << 32
        << QByteArray::fromHex("ffffffff2000eeeeeeee");
    // Low bytes come first: 0x01020304 is written as 04030201, 0x1E0 as e0010000 and 240 as f000.
    QTest::newRow("data block, 0x2000 range")
        << 0x2001 << std::uint32_t(0x01020304) << std::uint32_t(0x1E0) << 240
        << QByteArray::fromHex("04030201e0010000f000");
    // Writing for such an ident changes nothing and raises nothing, unlike asking for its size.
    QTest::newRow("no file transfer") << 0x3000 << std::uint32_t(1) << std::uint32_t(2) << 3
                                      << QByteArray::fromHex("eeeeeeeeeeeeeeeeeeee");
}

void tst_VORNHeaderDef::wireForm()
{
    QFETCH(int, ident);
    QFETCH(std::uint32_t, selector);
    QFETCH(std::uint32_t, offset);
    QFETCH(int, count);
    QFETCH(QByteArray, wire);
    const TTransferHeader header{selector, offset, std::uint16_t(count)};
    std::uint8_t buffer[10];
    // The fill shows which bytes were written; with zeros a stray zero byte would go unnoticed.
    std::memset(buffer, 0xEE, sizeof buffer);
    WriteTransferHeader(std::uint16_t(ident), buffer, header);
    QCOMPARE(Bytes(buffer, sizeof buffer).toHex(), wire.toHex());

    // A buffer too small for the record is left alone.
    std::uint8_t small[5];
    std::memset(small, 0xEE, sizeof small);
    WriteTransferHeader(std::uint16_t(ident), small, header);
    QCOMPARE(Bytes(small, sizeof small), QByteArray(5, char(0xEE)));
}

void tst_VORNHeaderDef::readsEcho()
{
    const QByteArray six = QByteArray::fromHex("ffffffff2000");
    // The 9 stands for a value set by the caller: the short form has no selector, so the caller
    // must supply one beforehand.
    TTransferHeader echo{9, 0, 0};
    ReadTransferHeader(
        0x1096,
        std::span(reinterpret_cast<const std::uint8_t *>(six.constData()), std::size_t(six.size())),
        echo);
    QCOMPARE(echo.Selector, std::uint32_t(9)); // the 6-byte form leaves it
    QCOMPARE(echo.Offset, FileHeaderOffset);
    QCOMPARE(int(echo.Count), 32);

    const QByteArray ten = QByteArray::fromHex("04030201e0010000f000");
    ReadTransferHeader(
        0x2000,
        std::span(reinterpret_cast<const std::uint8_t *>(ten.constData()), std::size_t(ten.size())),
        echo);
    QCOMPARE(echo.Selector, std::uint32_t(0x01020304));
    QCOMPARE(echo.Offset, std::uint32_t(0x1E0));
    QCOMPARE(int(echo.Count), 240);
}

void tst_VORNHeaderDef::checksEcho_data()
{
    QTest::addColumn<int>("ident");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("matches");
    // The request: Selector 0, Offset 0x20, Count 240.
    QTest::newRow("6-byte echo") << 0x1096 << QByteArray::fromHex("20000000f000aabb") << true;
    QTest::newRow("count one less") << 0x1096 << QByteArray::fromHex("20000000ef00") << false;
    QTest::newRow("other offset") << 0x1096 << QByteArray::fromHex("21000000f000") << false;
    QTest::newRow("10-byte echo") << 0x2000 << QByteArray::fromHex("0000000020000000f000") << true;
    QTest::newRow("other selector")
        << 0x2000 << QByteArray::fromHex("0100000020000000f000") << false;
    QTest::newRow("reply shorter than the echo")
        << 0x1096 << QByteArray::fromHex("20000000f0") << false;
    QTest::newRow("empty reply") << 0x2000 << QByteArray() << false;
}

void tst_VORNHeaderDef::checksEcho()
{
    QFETCH(int, ident);
    QFETCH(QByteArray, reply);
    QFETCH(bool, matches);
    const TTransferHeader request{0, 0x20, 240};
    // Starts equal to the request so that the 6-byte form, which brings no selector, can match. A
    // reply too short to read must still fail, although the fields already agree.
    TTransferHeader echo = request;
    const QString message = Raised([&] {
        ReadCheckedTransferHeader(
            std::uint16_t(ident),
            std::span(reinterpret_cast<const std::uint8_t *>(reply.constData()),
                      std::size_t(reply.size())),
            request, echo);
    });
    QCOMPARE(message, matches
                          ? QString()
                          : QStringLiteral(u"Zwrotne parametry zapytania niezgodne z żądanymi"));

    // Different idents never match, whatever the fields.
    QVERIFY(!Raised([&] { CheckTransferHeader(0x1096, 0x1097, request, request); }).isEmpty());
}

// Builds the 32 bytes by hand: 2 + 4 + 2 bytes of fields and 20 of filler make 28, the data CRC
// takes 28 and 29, the header CRC 30 and 31.
void tst_VORNHeaderDef::fileHeaderLayout()
{
    // A header as a relay sends it; both CRCs are ModbusCRC16 stored little-endian.
    QByteArray raw = QByteArray::fromHex("0000"
                                         "10000000"
                                         "6400") +
                     QByteArray(20, 'x');
    const QByteArray data(16, 'd');
    const std::uint16_t dataCrc = ModbusCRC16(data.constData(), 16, 0xFFFF);
    raw.append(char(dataCrc & 0xFF)).append(char(dataCrc >> 8));
    // Covers the first 30 bytes, the data CRC among them, so that one has to be appended first.
    const std::uint16_t headerCrc = ModbusCRC16(raw.constData(), 30, 0xFFFF);
    raw.append(char(headerCrc & 0xFF)).append(char(headerCrc >> 8));
    QCOMPARE(raw.size(), qsizetype(FileHeaderSize));

    TFileHeader header;
    // Works only while the struct has no padding, as DataSize starts at the unaligned offset 2,
    // and on a little-endian host, as no bytes are swapped.
    std::memcpy(&header, raw.constData(), sizeof header);
    QCOMPARE(header.DataSize, std::uint32_t(16));
    QCOMPARE(int(header.Version), 100);
    QCOMPARE(header.DataCRC, dataCrc);
    QCOMPARE(header.HeaderCRC, ModbusCRC16(&header, 30, 0xFFFF));

    // "123456789" as a CRC field: bytes 4B 37.
    const std::uint16_t check = ModbusCRC16("123456789", 9, 0xFFFF);
    // On a little-endian host these bytes mean that the function returns 0x374B, the usual check
    // value 0x4B37 with its bytes exchanged.
    QCOMPARE(Bytes(reinterpret_cast<const std::uint8_t *>(&check), 2).toHex(), QByteArray("4b37"));
}

QTEST_GUILESS_MAIN(tst_VORNHeaderDef)
#include "tst_VORNHeaderDef.moc"
