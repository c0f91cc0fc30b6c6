/*
 * Pins the texts and exceptions produced from 32-bit Modbus results. The table tests feed rows to
 * GetModbusErrorText, CheckModbusResult and ModbusErrorText, and the last test sweeps
 * SocketErrorText over a range of numbers. In these results the low 16 bits hold the code, and a
 * Modbus exception number sits in the upper byte of those bits with 0x80 in the lower one. The
 * expected Polish texts are spelled out here, so a changed wording in the library fails these
 * tests until the rows follow.
 */
#include "ModbusError.h"

#include <QTest>

#include <set>

class tst_ModbusError : public QObject {
    Q_OBJECT

private slots:
    void resultTexts_data();
    void resultTexts();
    void checkResultRaises_data();
    void checkResultRaises();
    void checkResultSuccessAndAbort();
    void messageLayout();
    void ownTextsByCode_data();
    void ownTextsByCode();
    void socketTable();
};

// Expected for codes without an entry. ModbusErrorText gives it for 0 too, while
// GetModbusErrorText gives an empty text for result 0.
static const QString Unknown = QStringLiteral("Nieznana interpretacja błędu");

void tst_ModbusError::resultTexts_data()
{
    QTest::addColumn<quint32>("result");
    QTest::addColumn<QString>("text");
    QTest::newRow("success") << 0u << QString();
    QTest::newRow("timeout") << 0x80000001u
                             << QStringLiteral("Brak odpowiedzi urządzenia (Timeout)");
    // The low half is 0x0280: upper byte 2 is the exception number, lower byte 0x80 marks an
    // exception response.
    QTest::newRow("exception 2") << 0x80000280u
                                 << QStringLiteral(
                                        "exception response, kod=0x02- niedozwolny adres rejestru");
    QTest::newRow("exception 11")
        << 0x80000B80u
        << QStringLiteral(
               "exception response, kod=0x0B- brak odpowiedzi urządzenia (urządzenie nie "
               "występuje w sieci)");
    // Number 0 is still reported as a numbered exception, not with the plain marker text that
    // ModbusErrorText gives for 128.
    QTest::newRow("marker alone") << 0x80000080u
                                  << QStringLiteral(
                                         "exception response, kod=0x00- nieznany kod błędu");
    QTest::newRow("unknown exception 7")
        << 0x80000780u << QStringLiteral("exception response, kod=0x07- nieznany kod błędu");
    // The full value has its own text; its low half alone, 65535, is unknown in ownTextsByCode.
    QTest::newRow("catastrophic") << 0x8000FFFFu
                                  << QStringLiteral("Katastrofalny błąd serwera Modbus");
    // The upper byte is 2 as in exception 2, but the lower byte lacks 0x80, so this is the plain
    // code 512.
    QTest::newRow("port busy") << 0x80000200u
                               << QStringLiteral("- przekroczenie czasu dostępu do interfejsu");
    // 0x274C is 10060, a socket code.
    QTest::newRow("timeout socket")
        << 0x8000274Cu
        << QStringLiteral("Próba połączenia nie powiodła się, ponieważ połączona strona nie "
                          "odpowiedziała poprawnie po ustalonym okresie czasu lub utworzone "
                          "połączenie nie powiodło się, ponieważ połączony host nie odpowiedział");
    // 11001 carries the marker bit but lies in the socket range.
    QTest::newRow("unknown host") << 0x80002AF9u << QStringLiteral("Nieznany host");
    // Exception code 39 would give 10112: read as a socket code.
    QTest::newRow("10112 is a socket code")
        << ModbusResult(ModbusExceptionCode(39))
        << QStringLiteral("Zapytanie do bazy danych zostało odrzucone, ponieważ zostało aktywnie "
                          "odmówione");
    // Within the range of socket numbers, but below 10004, the first one with a text.
    QTest::newRow("unlisted socket code") << ModbusResult(10000) << Unknown;
    QTest::newRow("unlisted own code") << ModbusResult(3) << Unknown;
    QTest::newRow("serial driver")
        << ModbusResult(4099) << QStringLiteral("Niemożliwa zmiana \"device control blok\"");
    // The low 16 bits alone are 1, the timeout code. Cutting the result down to them too early
    // would report a timeout.
    QTest::newRow("code wider than 16 bits is no timeout") << 0x80010001u << Unknown;
}

void tst_ModbusError::resultTexts()
{
    QFETCH(quint32, result);
    QFETCH(QString, text);
    // A non-empty start shows that the text is replaced, also for result 0, where an empty text is
    // expected.
    QString got = QStringLiteral("stale");
    GetModbusErrorText(result, got);
    QCOMPARE(got, text);
}

void tst_ModbusError::checkResultRaises_data()
{
    QTest::addColumn<quint32>("result");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("codeText");
    QTest::addColumn<QString>("errorText");
    QTest::newRow("timeout") << 0x80000001u << 1 << QStringLiteral("(kod błędu=0x0001)")
                             << QStringLiteral("Brak odpowiedzi urządzenia (Timeout)");
    // The number goes to CodeText and the meaning, with its leading dash, to ErrorText. Joined,
    // they give the one text that resultTexts expects for the same result.
    QTest::newRow("exception 11")
        << 0x80000B80u << 0xB80 << QStringLiteral("exception response, kod=0x0B")
        << QStringLiteral("- brak odpowiedzi urządzenia (urządzenie nie występuje w sieci)");
    QTest::newRow("capital hex digits")
        << ModbusResult(0xA80) << 0xA80 << QStringLiteral("exception response, kod=0x0A")
        << QStringLiteral("- brak możliwości zlokalizowania urządzenia przez koncentrator");
    // 10061 is 0x274D: codes that are not exception responses appear as four hex digits in
    // brackets.
    QTest::newRow("refused") << ModbusResult(10061) << 10061 << QStringLiteral("(kod błędu=0x274D)")
                             << QStringLiteral("Nie można nawiązać połączenia, ponieważ komputer "
                                               "docelowy aktywnie go odmawia");
    QTest::newRow("unknown host") << ModbusResult(11001) << 11001
                                  << QStringLiteral("(kod błędu=0x2AF9)")
                                  << QStringLiteral("Nieznany host");
    // The top bit is not needed for an error: plain 0x1A raises as well, with code 26.
    QTest::newRow("code without the sign bit")
        << 0x1Au << 26 << QStringLiteral("(kod błędu=0x001A)")
        << QStringLiteral("- błąd rozmiaru pola danych ramki");
}

void tst_ModbusError::checkResultRaises()
{
    QFETCH(quint32, result);
    QFETCH(int, code);
    QFETCH(QString, codeText);
    QFETCH(QString, errorText);
    try {
        CheckModbusResult(QStringLiteral("Orvix"), QStringLiteral("COM1"), result);
        // QFAIL returns from the test at once, so a call that does not throw cannot pass by
        // skipping the catch block.
        QFAIL("no exception");
    } catch (const EModbusError &e) {
        // Code is the result without its top bit: 0x80000B80 gives 0xB80.
        QCOMPARE(e.Code, code);
        QCOMPARE(e.CodeText, codeText);
        QCOMPARE(e.ErrorText, errorText);
        QCOMPARE(e.Source, QStringLiteral("Orvix"));
        QCOMPARE(e.InterfaceText, QStringLiteral("COM1"));
    }
}

void tst_ModbusError::checkResultSuccessAndAbort()
{
    CheckModbusResult(QStringLiteral("Orvix"), QStringLiteral("COM1"), 0);
    // This result ends in EAbort, so it has no row in checkResultRaises, which catches
    // EModbusError.
    QVERIFY_THROWS_EXCEPTION(
        EAbort, CheckModbusResult(QStringLiteral("Orvix"), QStringLiteral("COM1"), 0x8000FFFFu));
}

void tst_ModbusError::messageLayout()
{
    try {
        CheckModbusResult(QStringLiteral("Orvix"), QStringLiteral("COM1"), 0x80000001u);
        QFAIL("no exception");
    } catch (const EModbusError &e) {
        // The layout is Source, InterfaceText in square brackets, a semicolon, CodeText, then
        // ErrorText on a new line.
        QCOMPARE(e.Message, QStringLiteral("Orvix [COM1]; (kod błędu=0x0001)\nBrak odpowiedzi "
                                           "urządzenia (Timeout)"));
        // what() carries the message as UTF-8, so the Polish letters survive the way through a
        // plain char pointer.
        QCOMPARE(QString::fromUtf8(e.what()), e.Message);
        QCOMPARE(e.ClassName(), QStringLiteral("EModbusError"));
    }
}

void tst_ModbusError::ownTextsByCode_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0 has no entry") << 0 << Unknown;
    QTest::newRow("frame too short") << 23 << QStringLiteral("- ramka zbyt krótka");
    QTest::newRow("marker") << 128 << QStringLiteral("- exception response");
    QTest::newRow("not open") << 256 << QStringLiteral("- interfejs nie został otwarty");
    QTest::newRow("frame capacity")
        << 1026 << QStringLiteral("Przekroczona pojemność bufora ramki");
    QTest::newRow("4102") << 4102 << QStringLiteral("Niemożliwa zmiana \"IO buffers\"");
    QTest::newRow("no modem") << 257 << QStringLiteral("- nie znaleziono modemu");
    QTest::newRow("modem init") << 258
                                << QStringLiteral("- brak odpowiedzi modemu na inicjalizację");
    QTest::newRow("command mode") << 259 << QStringLiteral("- modem - błąd trybu poleceń");
    QTest::newRow("4109") << 4109 << QStringLiteral("Brak sygnału nośnej odległego modemu");
    QTest::newRow("4110") << 4110 << QStringLiteral("Błąd modemu");
    QTest::newRow("4111") << 4111 << QStringLiteral("Brak sygnału centrali");
    QTest::newRow("4112") << 4112 << QStringLiteral("Linia zajęta");
    QTest::newRow("4113") << 4113 << QStringLiteral("Brak odpowiedzi modemu");
    QTest::newRow("4114") << 4114 << QStringLiteral("Błąd trybu poleceń modemu");
    QTest::newRow("4115") << 4115 << QStringLiteral("Nie zrealizowano połączenia");
    // The first number after the run 4109 to 4115, which checks where the run ends.
    QTest::newRow("4116") << 4116 << Unknown;
    // A socket number: ModbusErrorText answers for these as well as for the low codes.
    QTest::newRow("short write") << 10055
                                 << QStringLiteral("Nie można przeprowadzić operacji na gnieździe, "
                                                   "ponieważ w systemie brakuje miejsca na bufor "
                                                   "lub ponieważ została zapełniona kolejka");
    QTest::newRow("reset") << 10054
                           << QStringLiteral("Istniejące połączenie zostało gwałtownie zamknięte "
                                             "przez zdalnego hosta");
    QTest::newRow("65535") << 65535 << Unknown;
}

void tst_ModbusError::ownTextsByCode()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QString got;
    // The table keeps codes as int. The largest, 65535, just fits into 16 bits, so the cast loses
    // nothing.
    ModbusErrorText(static_cast<std::uint16_t>(code), got);
    QCOMPARE(got, text);
}

void tst_ModbusError::socketTable()
{
    // 89 codes have a text: 10004, 10009, 10013, 10014, 10022, 10024, 10035-10071, 10091-10093,
    // 10101-10112 and 11001-11031; nothing in between.
    std::set<int> listed = {10004, 10009, 10013, 10014, 10022, 10024};
    for (int c = 10035; c <= 10071; ++c)
        listed.insert(c);
    for (int c = 10091; c <= 10093; ++c)
        listed.insert(c);
    for (int c = 10101; c <= 10112; ++c)
        listed.insert(c);
    for (int c = 11001; c <= 11031; ++c)
        listed.insert(c);
    // 6 + 37 + 3 + 12 + 31 = 89. This guards the expected set itself against a slip in the ranges
    // above.
    QCOMPARE(listed.size(), std::size_t(89));
    std::set<QString> distinct;
    // Starts below the first listed code and ends beyond 11031, so the gaps and both ends are
    // tested too.
    for (int c = 10000; c <= 11100; ++c) {
        // A new string each turn, so that the text of the previous code cannot pass for an answer
        // to this one.
        QString text;
        SocketErrorText(c, text);
        // Fails both ways: for a listed code without a text and for an unlisted code with one. The
        // message names the code, as the loop has no row names.
        QVERIFY2(text.isEmpty() != (listed.count(c) == 1), qPrintable(QString::number(c)));
        if (!text.isEmpty())
            distinct.insert(text);
    }
    // 10110 shares the text of 10102, and 10111 that of 10103.
    QCOMPARE(distinct.size(), std::size_t(87));
    QString a, b;
    SocketErrorText(10102, a);
    SocketErrorText(10110, b);
    QCOMPARE(a, b);
    SocketErrorText(10103, a);
    SocketErrorText(10111, b);
    QCOMPARE(a, b);
}

QTEST_GUILESS_MAIN(tst_ModbusError)
#include "tst_ModbusError.moc"
