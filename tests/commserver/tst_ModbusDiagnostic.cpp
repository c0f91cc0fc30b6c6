/*
 * Exercises the Modbus diagnostic counters from single increments up to saving and loading a whole
 * set of interfaces as XML. TModbusDiagnostic holds named interfaces, each with counter sets keyed
 * by device address; the tests get a set through GetCounters, change it and compare the values
 * read back with Values or added up with Sums. The file tests write into one temporary directory,
 * then check the result with xmllint against a schema, by XPath, by comparing text or by loading
 * it into a second object. The last test does the counting from eight threads while another thread
 * saves and sums.
 */
#include "ModbusDiagnostic.h"
#include "support/OutsideTools.h"
#include "vcl/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using TCounter = int TModbusDiagnosticValues::*;

static const QString XmlLint = QStringLiteral("/usr/bin/xmllint");
// ORVIX_SOURCE_DIR has to be a string literal supplied by the build, since it is joined to the
// rest of the path at compile time. The schema is therefore read from the source tree, not from
// the working directory.
static const QString Schema = QStringLiteral(ORVIX_SOURCE_DIR "/tests/commserver/diagnostic.xsd");

// The QDateTime is built without a time zone, which Qt takes as local time. Expected dates made
// here therefore match file dates such as 2024-03-01T00:00:00, which carry no zone either.
static TDateTime LocalTime(int Y, int M, int D, int h, int m, int s, int ms = 0)
{
    return TDateTime::FromQDateTime(QDateTime(QDate(Y, M, D), QTime(h, m, s, ms)));
}

// The function has to return void because QVERIFY leaves it with a plain return on failure. The
// file is closed, and so flushed, when f goes out of scope, before the caller loads it.
static void WriteFile(const QString &Path, const QByteArray &Content)
{
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(Content);
}

// A file that cannot be opened gives a null array, which fails the comparison in the calling test
// instead of stopping here.
static QByteArray ReadFile(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs xmllint on File with the given options; its standard output, or a null array on failure.
static QByteArray RunXmlLint(const QStringList &Arguments)
{
    QProcess p;
    p.start(XmlLint, Arguments);
    // waitForFinished is also false when the program could not be started or is still running
    // after two minutes, so these cases give a null array just as a crash or a non-zero exit code
    // does.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return QByteArray();
    }
    // With --noout a successful run may print nothing, and the array read can then be null. It is
    // turned into an empty, non-null one, because ValidAgainstLayout tells success from failure by
    // isNull alone.
    QByteArray out = p.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

// The trim removes the line end that xmllint prints after a result. A failed run gives an empty
// string, so a comparison with a non-empty expected text fails.
static QString XPath(const QString &File, const QString &Expression)
{
    return QString::fromUtf8(RunXmlLint({QStringLiteral("--xpath"), Expression, File})).trimmed();
}

// Success is judged by the exit code, which xmllint makes non-zero when the file does not parse or
// does not fit the schema. The messages it prints then appear as a warning in the test log.
static bool ValidAgainstLayout(const QString &File)
{
    return !RunXmlLint({QStringLiteral("--noout"), QStringLiteral("--schema"), Schema, File})
                .isNull();
}

class tst_ModbusDiagnostic : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void responseTimes();
    void masterCountsWrap_data();
    void masterCountsWrap();
    void responseCountWraps();
    void clearMasterCounters();
    void counterByName_data();
    void counterByName();
    void interfacesIgnoreCase();
    void changeEvent();
    void sums();
    // Qt Test runs the slots in the order they are declared. This one expects layout.xml to be the
    // only file in the shared directory, so a test that leaves a file there has to be declared
    // after it.
    void fileLayout();
    void fileLeavesUnknownOut();
    void meanGoesOnAfterLoad();
    void loadDates();
    void loadErrors_data();
    void loadErrors();
    void loadKeepsEntriesWhenNoXml();
    void saveFailsCleanly();
    void namesXmlCannotHold_data();
    void namesXmlCannotHold();
    void namesLoadedAsSaved();
    void countingFromEightThreads();

private:
    // Shared by all tests of the run and removed with its content when the test object is
    // destroyed. Data-driven tests write the same file name again for each row.
    QTemporaryDir FDir;
    QString Path(const QString &Name) const { return FDir.filePath(Name); }
};

void tst_ModbusDiagnostic::initTestCase()
{
    // A failure in initTestCase keeps Qt Test from running the other slots, so they can rely on
    // the directory being there.
    QVERIFY(FDir.isValid());
    QVERIFY_OUTSIDE_TOOLS({XmlLint});
}

void tst_ModbusDiagnostic::responseTimes()
{
    TModbusDiagnosticCounters c(1);
    // The five times add up to 1500, so the mean is 1500 / 5 = 300. The sum and the count are
    // checked as well, since the mean is continued from them later.
    for (int t : {100, 200, 300, 400, 500})
        c.AddResponseTime(t);
    TModbusDiagnosticValues v = c.Values();
    QCOMPARE(v.MinTimeResponse, 100);
    QCOMPARE(v.MaxTimeResponse, 500);
    QCOMPARE(v.MeanTimeResponse, 300);
    QCOMPARE(v.MeanSumCountResponse, 5);
    QCOMPARE(v.MeanSumTimeResponse, 1500);
    // No date setter was called on this set, so adding the times is what has to leave a date here.
    QVERIFY(v.MasterReadDate.Value != 0);

    TModbusDiagnosticCounters single(2);
    // The first time has to replace the starting values, which are 65536 for the minimum and -1
    // for the maximum and the mean, so that one sample of 7 gives 7 for all three.
    single.AddResponseTime(7);
    v = single.Values();
    QCOMPARE(QList<int>({v.MinTimeResponse, v.MaxTimeResponse, v.MeanTimeResponse}),
             QList<int>({7, 7, 7}));

    // A minimum that a file made negative takes the next time.
    single.SetCounterByName(QStringLiteral("MinTimeResponse"), QStringLiteral("-5"));
    // A plain comparison would keep -5, because 9 is not below it. The negative minimum has to be
    // treated as not measured.
    single.AddResponseTime(9);
    QCOMPARE(single.Values().MinTimeResponse, 9);

    // A huge time saturates the 32-bit sum instead of wrapping it negative.
    TModbusDiagnosticCounters slow(3);
    // 0xFFFFFFFF is 4294967295, already above INT32_MAX (2147483647), so the first call reaches
    // the limit and the second one must stay at it.
    slow.AddResponseTime(0xFFFFFFFFu);
    slow.AddResponseTime(0xFFFFFFFFu);
    v = slow.Values();
    QCOMPARE(v.MeanSumTimeResponse, INT32_MAX);
    QVERIFY(v.MeanTimeResponse > 0);
}

void tst_ModbusDiagnostic::masterCountsWrap_data()
{
    // The column name must be the one that QFETCH asks for in the test function. The row name
    // repeats the counter name, so a failure report says which counter it was.
    QTest::addColumn<QString>("name");
    for (const char *n :
         {"TotalMessage", "ExceptionError", "TimeoutError", "CommunicationError", "OtherError"})
        QTest::newRow(n) << QString::fromLatin1(n);
}

void tst_ModbusDiagnostic::masterCountsWrap()
{
    QFETCH(QString, name);
    TModbusDiagnosticCounters c(1);
    // Ties a counter's name to the method that raises it and to the field that shows it, so that
    // one test body serves all five counters through member pointers.
    struct Op {
        const char *Name;
        void (TModbusDiagnosticCounters::*Inc)();
        TCounter Field;
    };
    const Op ops[] = {
        {"TotalMessage", &TModbusDiagnosticCounters::IncTotalMessage,
         &TModbusDiagnosticValues::TotalMessage},
        {"ExceptionError", &TModbusDiagnosticCounters::IncExceptionError,
         &TModbusDiagnosticValues::ExceptionError},
        {"TimeoutError", &TModbusDiagnosticCounters::IncTimeoutError,
         &TModbusDiagnosticValues::TimeoutError},
        {"CommunicationError", &TModbusDiagnosticCounters::IncCommunicationError,
         &TModbusDiagnosticValues::CommunicationError},
        {"OtherError", &TModbusDiagnosticCounters::IncOtherError,
         &TModbusDiagnosticValues::OtherError},
    };
    const Op *op = std::find_if(std::begin(ops), std::end(ops),
                                [&](const Op &o) { return name == QLatin1String(o.Name); });
    // A data row whose name is missing from the table would leave op at the end of the array; the
    // check stops the test before op is dereferenced.
    QVERIFY(op != std::end(ops));
    (c.*op->Inc)();
    QCOMPARE(c.Values().*op->Field, 1);
    // Starting two steps below the wrap avoids tens of thousands of calls: 65533 goes to 65534,
    // and the next increment gives 0. The value 65535 is thus never shown; a counter runs from 0
    // to 65534.
    c.SetCounterByName(name, QStringLiteral("65533"));
    (c.*op->Inc)();
    QCOMPARE(c.Values().*op->Field, 65534);
    (c.*op->Inc)();
    QCOMPARE(c.Values().*op->Field, 0);
}

void tst_ModbusDiagnostic::responseCountWraps()
{
    TModbusDiagnosticCounters c(1);
    // The count is one step below its wrap, with a sum that fits a mean of 100 (65534 * 100 =
    // 6553400). A new time of 50 makes the count wrap, which has to clear the sum with it, as a
    // count of 0 beside an old sum would spoil later means. The mean becomes 50, the new time
    // alone; carrying the history on would have given about 100.
    c.SetCounterByName(QStringLiteral("MeanSumCountResponse"), QStringLiteral("65534"));
    c.SetCounterByName(QStringLiteral("MeanSumTimeResponse"), QStringLiteral("6553400"));
    c.AddResponseTime(50);
    const TModbusDiagnosticValues v = c.Values();
    QCOMPARE(v.MeanSumCountResponse, 0);
    QCOMPARE(v.MeanSumTimeResponse, 0);
    QCOMPARE(v.MeanTimeResponse, 50);
}

void tst_ModbusDiagnostic::clearMasterCounters()
{
    // Both the master and the slave side are filled first, so the test sees that the clear resets
    // the one and leaves the other, and the address, as they were.
    TModbusDiagnosticCounters c(4);
    c.IncTotalMessage();
    c.IncOtherError();
    c.AddResponseTime(10);
    c.SetMasterClearDate(LocalTime(2024, 1, 1, 0, 0, 0));
    c.SetBusMessage(12);
    c.SetDiagnosticRegister(3);
    const TDateTime read = LocalTime(2024, 3, 15, 14, 25, 30),
                    cleared = LocalTime(2024, 3, 1, 8, 0, 0);
    c.SetSlaveReadDate(read);
    c.SetSlaveClearDate(cleared);
    c.ClearMasterCounters();
    const TModbusDiagnosticValues v = c.Values();
    // A default-constructed value set serves as the reference for the dates, so the test does not
    // depend on how an unset date is stored.
    const TModbusDiagnosticValues fresh;
    // Cleared does not mean zero throughout: the minimum goes back to 65536, and the maximum, the
    // mean and the time sum to -1. These mark values that are not known, and a save leaves them
    // out of the file.
    QCOMPARE(QList<int>({v.TotalMessage, v.ExceptionError, v.CommunicationError, v.TimeoutError,
                         v.OtherError, v.MinTimeResponse, v.MaxTimeResponse, v.MeanTimeResponse,
                         v.MeanSumCountResponse, v.MeanSumTimeResponse}),
             QList<int>({0, 0, 0, 0, 0, 65536, -1, -1, 0, -1}));
    QCOMPARE(v.MasterClearDate, fresh.MasterClearDate);
    QCOMPARE(v.MasterReadDate, fresh.MasterReadDate);
    QCOMPARE(v.BusMessage, 12);
    QCOMPARE(v.DiagnosticRegister, 3);
    QCOMPARE(v.SlaveReadDate, read);
    QCOMPARE(v.SlaveClearDate, cleared);
    QCOMPARE(v.Address, 4);
}

void tst_ModbusDiagnostic::counterByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // The field that is expected to change, in its exact spelling. It is empty where the name must
    // be ignored, and the test then expects all the listed counters to stay as they were.
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("value");
    QTest::newRow("exact") << "TotalMessage"
                           << "12"
                           << "TotalMessage" << 12;
    QTest::newRow("case ignored") << "slavenak"
                                  << "5"
                                  << "SlaveNAK" << 5;
    QTest::newRow("negative") << "MaxTimeResponse"
                              << "-1"
                              << "MaxTimeResponse" << -1;
    // Blanks around the digits are accepted, unlike other characters after them: the test function
    // checks that 12a is refused.
    QTest::newRow("blanks around") << "BusMessage"
                                   << " 42 "
                                   << "BusMessage" << 42;
    // The time sum is not held to the 16-bit range of the message counts. A file can hold such a
    // sum, and cutting it on load would break the mean.
    QTest::newRow("sum above 65535") << "MeanSumTimeResponse"
                                     << "100000"
                                     << "MeanSumTimeResponse" << 100000;
    for (const char *slave :
         {"SlaveMessage", "SlaveNoResponse", "BusCommunicationError", "BusExceptionError",
          "SlaveBusy", "BusCharacterOverrun", "DiagnosticRegister", "OtherError"})
        QTest::newRow(slave) << slave << "9" << slave << 9;
    QTest::newRow("address is no counter") << "Address"
                                           << "9"
                                           << "" << 0;
    QTest::newRow("date is no counter") << "MasterReadDate"
                                        << "9"
                                        << "" << 0;
    // The text x is no number, yet no exception is expected. The name must therefore be looked up
    // before the text is converted, so that an unknown name is ignored whatever its value is.
    QTest::newRow("unknown name, bad text") << "Nothing"
                                            << "x"
                                            << "" << 0;
}

void tst_ModbusDiagnostic::counterByName()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, field);
    QFETCH(int, value);
    const QMap<QString, TCounter> fields = {
        {"TotalMessage", &TModbusDiagnosticValues::TotalMessage},
        {"SlaveNAK", &TModbusDiagnosticValues::SlaveNAK},
        {"MaxTimeResponse", &TModbusDiagnosticValues::MaxTimeResponse},
        {"BusMessage", &TModbusDiagnosticValues::BusMessage},
        {"MeanSumTimeResponse", &TModbusDiagnosticValues::MeanSumTimeResponse},
        {"SlaveMessage", &TModbusDiagnosticValues::SlaveMessage},
        {"SlaveNoResponse", &TModbusDiagnosticValues::SlaveNoResponse},
        {"BusCommunicationError", &TModbusDiagnosticValues::BusCommunicationError},
        {"BusExceptionError", &TModbusDiagnosticValues::BusExceptionError},
        {"SlaveBusy", &TModbusDiagnosticValues::SlaveBusy},
        {"BusCharacterOverrun", &TModbusDiagnosticValues::BusCharacterOverrun},
        {"DiagnosticRegister", &TModbusDiagnosticValues::DiagnosticRegister},
        {"OtherError", &TModbusDiagnosticValues::OtherError},
    };
    TModbusDiagnosticCounters c(9);
    // Taken before the call because counters do not all start at 0: MaxTimeResponse, for one,
    // starts at -1.
    const TModbusDiagnosticValues before = c.Values();
    c.SetCounterByName(name, text);
    const TModbusDiagnosticValues after = c.Values();
    // Goes through all the listed counters, not only the named one, so a value that lands in the
    // wrong field is noticed too. An empty field matches no key, and each counter is then compared
    // with its earlier value.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        QCOMPARE(after.*it.value(), it.key() == field ? value : before.*it.value());
    QCOMPARE(after.Address, 9);

    // Names that are no counters never get as far as the number conversion, so the error is
    // expected for known names only.
    if (!field.isEmpty()) {
        try {
            c.SetCounterByName(name, QStringLiteral("12a"));
            QFAIL("no error");
        } catch (const EConvertError &error) {
            // The whole message is compared, including the quoted input. It is Polish for "'12a'
            // is not a valid integer".
            QCOMPARE(error.Message, QStringLiteral(u"'12a' nie jest poprawną liczbą całkowitą"));
        }
    }
}

void tst_ModbusDiagnostic::interfacesIgnoreCase()
{
    TModbusDiagnostic d;
    // With false as the last argument GetCounters only looks up: it returns null for an unknown
    // set and must not create the interface on the way, as the count of 0 confirms.
    QVERIFY(!d.GetCounters(QStringLiteral("COM1"), 1, false));
    QCOMPARE(d.Count(), 0);
    const TModbusDiagnosticCountersPtr a = d.GetCounters(QStringLiteral("com1"), 1, true);
    const TModbusDiagnosticCountersPtr b = d.GetCounters(QStringLiteral("COM1"), 1, true);
    // Compares the pointers, not the values: both spellings must lead to the same object, or
    // counts for one port would be split over two sets.
    QCOMPARE(a, b);
    QVERIFY(d.GetCounters(QStringLiteral("Com1"), 2, true) != a);
    QCOMPARE(d.Count(), 1);
    // The interface keeps the spelling it was created with; later lookups in other case do not
    // rename it.
    QCOMPARE(d.Names(0), QStringLiteral("com1"));
    QCOMPARE(d.Ports(0)->Count(), 2);
    QCOMPARE(d.Ports(0)->Counters(1)->Address(), 2);
    QVERIFY(!d.GetCounters(QStringLiteral("COM1"), 3, false));
    // Indices out of range are the end of a walk, not a fault.
    QVERIFY(!d.Ports(1));
    QVERIFY(d.Names(-1).isEmpty());
    QVERIFY(!d.Ports(0)->Counters(2));

    // A set that a request thread still holds outlives a clear.
    d.Clear();
    QCOMPARE(d.Count(), 0);
    // The pointer a shares ownership of the set, so the set stays usable after the container has
    // dropped it. A thread that got its set before the clear can finish counting.
    a->IncTotalMessage();
    QCOMPARE(a->Values().TotalMessage, 1);
}

void tst_ModbusDiagnostic::changeEvent()
{
    TModbusDiagnostic d;
    QList<void *> senders;
    d.SetOnChange([&](void *sender) { senders.append(sender); });
    d.GetCounters(QStringLiteral("COM1"), 1, true);
    // One call created two things, the interface and its first set. The diagnostics object reports
    // the new interface and then the interface reports the new set, each passing itself as sender.
    QCOMPARE(senders.size(), 2);
    QCOMPARE(senders[0], static_cast<void *>(&d));
    QCOMPARE(senders[1], static_cast<void *>(d.Ports(0).get()));
    // The set exists already, so nothing is added and no event may come.
    d.GetCounters(QStringLiteral("COM1"), 1, true);
    QCOMPARE(senders.size(), 2);
    // Only a set is new here, so the interface alone reports, which makes one event and not two.
    d.GetCounters(QStringLiteral("COM1"), 2, true);
    QCOMPARE(senders.size(), 3);
    QCOMPARE(senders[2], static_cast<void *>(d.Ports(0).get()));

    // Entries report to the event the diagnostics object has now.
    d.SetOnChange({});
    d.GetCounters(QStringLiteral("COM1"), 3, true);
    QCOMPARE(senders.size(), 3);
    // The interface was created under the first handler and has to reach this new one. Had it kept
    // a handler of its own from its creation, removing and replacing the event would have no
    // effect on it.
    d.SetOnChange([&](void *sender) { senders.append(sender); });
    d.GetCounters(QStringLiteral("COM1"), 4, true);
    QCOMPARE(senders.size(), 4);
}

void tst_ModbusDiagnostic::sums()
{
    TModbusDiagnostic d;
    // With no interfaces at all the mean is 0, not the -1 that an interface with unmeasured sets
    // gives.
    QCOMPARE(d.Sums().MeanTimeResponse, 0);
    const TModbusDiagnosticCountersPtr a = d.GetCounters(QStringLiteral("COM1"), 1, true);
    const TModbusDiagnosticCountersPtr b = d.GetCounters(QStringLiteral("COM1"), 2, true);
    const TModbusDiagnosticCountersPtr c = d.GetCounters(QStringLiteral("COM2"), 1, true);
    // Nothing measured: minimum from 65535, maximum from 0, the mean unknown.
    TModbusDiagnosticSums s = d.Ports(0)->Sums();
    QCOMPARE(QList<int>({s.MinTimeResponse, s.MaxTimeResponse, s.MeanTimeResponse}),
             QList<int>({65535, 0, -1}));

    a->AddResponseTime(100);
    a->IncTotalMessage();
    a->IncTimeoutError();
    b->IncTotalMessage();
    b->IncExceptionError();
    b->IncCommunicationError();
    b->IncOtherError();
    c->AddResponseTime(300);
    c->AddResponseTime(500);
    c->IncTotalMessage();

    // The unmeasured set b stays out of the mean of COM1.
    s = d.Ports(0)->Sums();
    // Of the two sets in COM1 only a has a time, so the minimum, the maximum and the mean are all
    // 100. Counting b as 0 or -1 would have pulled the mean down.
    QCOMPARE(QList<int>({s.TotalMessage, s.TimeoutError, s.ExceptionError, s.CommunicationError,
                         s.OtherError, s.MinTimeResponse, s.MaxTimeResponse, s.MeanTimeResponse}),
             QList<int>({2, 1, 1, 1, 1, 100, 100, 100}));
    s = d.Sums();
    // The overall mean is the mean of the interface means, not of all times: COM1 has 100 and COM2
    // has (300 + 500) / 2 = 400, which gives 250. Pooling the three times would give 300.
    QCOMPARE(QList<int>({s.TotalMessage, s.MinTimeResponse, s.MaxTimeResponse, s.MeanTimeResponse}),
             QList<int>({3, 100, 500, 250}));

    // Interfaces without measurements, or without sets, stay out of the overall mean.
    d.GetCounters(QStringLiteral("COM3"), 1, true);
    // COM4 has no sets and a mean of 0, while COM3 has one unmeasured set. Neither may enter the
    // overall mean, which stays at 250; a 0 taken in from COM4 would lower it.
    d.AddPort(QStringLiteral("COM4"));
    QCOMPARE(d.Ports(3)->Sums().MeanTimeResponse, 0);
    QCOMPARE(d.Sums().MeanTimeResponse, 250);
}

void tst_ModbusDiagnostic::fileLayout()
{
    TModbusDiagnostic d;
    // The name holds characters with a meaning in XML markup, so the save has to escape them
    // inside the attribute.
    const TModbusDiagnosticCountersPtr c =
        d.GetCounters(QStringLiteral("COM1 & <\"x\">"), 17, true);
    c->IncTotalMessage();
    c->IncTotalMessage();
    c->IncTimeoutError();
    c->AddResponseTime(120);
    c->SetMasterClearDate(LocalTime(2024, 3, 1, 0, 0, 0));
    // The read date is set after the counting, because counting puts a date of its own there. The
    // 987 milliseconds are cut off in the file, not rounded up to the next second.
    c->SetMasterReadDate(LocalTime(2024, 3, 15, 14, 25, 30, 987));
    // 65536 stands for an unknown register, so the expected text has no DiagnosticRegister entry,
    // although the value was set explicitly.
    c->SetDiagnosticRegister(65536);
    c->SetBusMessage(40);
    c->SetSlaveBusy(2);
    c->SetSlaveReadDate(LocalTime(2024, 3, 15, 14, 26, 0));
    d.GetCounters(QStringLiteral("localhost:502"), 1, true)->IncOtherError();

    const QString file = Path(QStringLiteral("layout.xml"));
    d.SaveDiagnostics(file);
    QVERIFY(ValidAgainstLayout(file));
    // Only the start of the file is compared. It ends within the second interface, whose read date
    // comes from the clock when the count was made and cannot be written down here. The text
    // begins right after the opening bracket, as a line break there would become part of it.
    const QByteArray expected = R"(<?xml version="1.0" encoding="UTF-8"?>
<diagnostic>
    <interface ident="COM1 &amp; &lt;&quot;x&quot;&gt;">
        <device address="17">
            <masterCount clearDate="2024-03-01T00:00:00" readDate="2024-03-15T14:25:30">
                <count name="TotalMessage">2</count>
                <count name="CommunicationError">0</count>
                <count name="ExceptionError">0</count>
                <count name="TimeoutError">1</count>
                <count name="OtherError">0</count>
                <count name="MinTimeResponse" unit="ms">120</count>
                <count name="MaxTimeResponse" unit="ms">120</count>
                <count name="MeanTimeResponse" unit="ms">120</count>
                <count name="MeanSumTimeResponse" unit="ms">120</count>
                <count name="MeanSumCountResponse">1</count>
            </masterCount>
            <slaveCount readDate="2024-03-15T14:26:00">
                <count name="BusMessage">40</count>
                <count name="SlaveBusy">2</count>
            </slaveCount>
        </device>
    </interface>
    <interface ident="localhost:502">
        <device address="1">
)";
    const QByteArray saved = ReadFile(file);
    // The whole saved text is given as the message, so a mismatch shows what was really written.
    QVERIFY2(saved.startsWith(expected), saved.constData());
    QCOMPARE(
        XPath(file, QStringLiteral(
                        "string(//interface[2]/device/masterCount/count[@name='OtherError'])")),
        QStringLiteral("1"));
    // Of the two date attributes one is left, since no clear date was set for this device and an
    // unset date is not written.
    QCOMPARE(XPath(file, QStringLiteral("count(//interface[2]/device/masterCount/@*)")),
             QStringLiteral("1"));
    // Nothing is left behind beside the file.
    QCOMPARE(QDir(FDir.path()).entryList(QDir::Files), QStringList({"layout.xml"}));
}

void tst_ModbusDiagnostic::fileLeavesUnknownOut()
{
    TModbusDiagnostic d;
    d.GetCounters(QStringLiteral("COM1"), 1, true)->IncTotalMessage();
    const QString file = Path(QStringLiteral("unknown.xml"));
    d.SaveDiagnostics(file);
    QVERIFY(ValidAgainstLayout(file));
    // One counted message makes the set known but measures no time and fills no slave value, so
    // these entries have to be missing rather than written as -1 or 65536.
    for (const char *name : {"MinTimeResponse", "MaxTimeResponse", "MeanTimeResponse",
                             "MeanSumTimeResponse", "DiagnosticRegister", "SlaveNAK"})
        QCOMPARE(XPath(file, QStringLiteral("count(//count[@name='%1'])").arg(QLatin1String(name))),
                 QStringLiteral("0"));
    // The six are the four error counts, TotalMessage and MeanSumCountResponse. They are written
    // even at 0, because 0 is a real count for them.
    QCOMPARE(XPath(file, QStringLiteral("count(//masterCount/count)")), QStringLiteral("6"));
    QCOMPARE(XPath(file, QStringLiteral("count(//slaveCount/*)")), QStringLiteral("0"));
}

void tst_ModbusDiagnostic::meanGoesOnAfterLoad()
{
    TModbusDiagnostic d;
    const TModbusDiagnosticCountersPtr c = d.GetCounters(QStringLiteral("COM1"), 1, true);
    // 1000 times of 100 ms give a sum of 100000, which does not fit into 16 bits.
    for (int i = 0; i < 1000; ++i)
        c->AddResponseTime(100);
    const QString file = Path(QStringLiteral("mean.xml"));
    d.SaveDiagnostics(file);
    QCOMPARE(XPath(file, QStringLiteral("string(//count[@name='MeanSumTimeResponse'])")),
             QStringLiteral("100000"));
    TModbusDiagnostic loaded;
    loaded.LoadDiagnostics(file);
    // Looks the set up without creating it, so a set lost on the way shows as null instead of as a
    // fresh, empty one.
    const TModbusDiagnosticCountersPtr l = loaded.GetCounters(QStringLiteral("COM1"), 1, false);
    QVERIFY(l);
    l->AddResponseTime(100);
    // The mean goes on from the loaded sum and count: (100000 + 100) / 1001 = 100. With a sum cut
    // to 16 bits on the way, 100000 would have become 34464 and the mean about 34.
    QCOMPARE(l->Values().MeanTimeResponse, 100);
    QCOMPARE(l->Values().MeanSumCountResponse, 1001);
}

void tst_ModbusDiagnostic::loadDates()
{
    const QString file = Path(QStringLiteral("dates.xml"));
    WriteFile(file, R"(<?xml version="1.0"?>
<diagnostic>
  <interface ident="COM2">
    <device address="3">
      <masterCount clearDate="2024-02-01T10:00:00" readDate="2024-03-15T14:25:30.250">
        <count name="TotalMessage">4</count>
      </masterCount>
      <slaveCount clearDate="2024-01-01T00:00:00" readDate="2024-01-02T00:00:00"/>
    </device>
    <device address="4">
      <slaveCount clearDate="2024-01-05T" readDate="not a date">
        <count name="SlaveBusy">1</count>
      </slaveCount>
    </device>
  </interface>
</diagnostic>
)");
    TModbusDiagnostic d;
    // The set with a date that is no date keeps its other values; the load reports it.
    QCOMPARE(d.LoadDiagnostics(file), 1);
    const TModbusDiagnosticValues three = d.GetCounters(QStringLiteral("com2"), 3, false)->Values();
    QCOMPARE(three.TotalMessage, 4);
    QCOMPARE(three.MasterClearDate, LocalTime(2024, 2, 1, 10, 0, 0));
    // The fraction .250 is read from the file, although a save writes whole seconds only.
    QCOMPARE(three.MasterReadDate, LocalTime(2024, 3, 15, 14, 25, 30, 250));
    // A slaveCount without counts gives back no dates.
    QCOMPARE(three.SlaveClearDate, TDateTime());
    QCOMPARE(three.SlaveReadDate, TDateTime());
    const TModbusDiagnosticValues four = d.GetCounters(QStringLiteral("COM2"), 4, false)->Values();
    QCOMPARE(four.SlaveBusy, 1);
    // A date with nothing after the T is accepted and means midnight.
    QCOMPARE(four.SlaveClearDate, LocalTime(2024, 1, 5, 0, 0, 0));
    // The text that is no date leaves the read date unset, while the clear date and the count of
    // the same element are kept.
    QCOMPARE(four.SlaveReadDate, TDateTime());
}

void tst_ModbusDiagnostic::loadErrors_data()
{
    QTest::addColumn<QByteArray>("content");
    // Sets that the load keeps, as "interface/address=TotalMessage", and those it leaves out.
    QTest::addColumn<QStringList>("kept");
    // The number that LoadDiagnostics has to return.
    QTest::addColumn<int>("skipped");
    // The bad count costs device 2 its whole set. Device 3 follows it in the file and shows that
    // the load goes on after the fault.
    QTest::newRow("count that is no number") << QByteArray(R"(<diagnostic><interface ident="A">
             <device address="1"><masterCount><count name="TotalMessage">5</count></masterCount></device>
             <device address="2"><masterCount><count name="TotalMessage">abc</count></masterCount></device>
             <device address="3"><masterCount><count name="TotalMessage">7</count></masterCount></device>
           </interface></diagnostic>)") << QStringList({"A/1=5", "A/3=7"})
                                             << 1;
    QTest::newRow("address that is no number") << QByteArray(R"(<diagnostic><interface ident="A">
             <device address="1"><masterCount><count name="TotalMessage">5</count></masterCount></device>
             <device address="x"><masterCount><count name="TotalMessage">6</count></masterCount></device>
           </interface></diagnostic>)") << QStringList({"A/1=5"})
                                               << 1;
    // The count has no device around it and so no set to go to. It is reported once, and no set is
    // expected from it.
    QTest::newRow("count outside any device")
        << QByteArray(
               R"(<diagnostic><interface ident="A"><count name="TotalMessage">5</count></interface></diagnostic>)")
        << QStringList() << 1;
    // Both sets are kept and still 1 is returned, so the result counts the faults found in the
    // file and not the sets lost.
    QTest::newRow("bad date") << QByteArray(R"(<diagnostic><interface ident="A">
             <device address="1"><masterCount clearDate="yesterday"><count name="TotalMessage">5</count></masterCount></device>
             <device address="2"><masterCount><count name="TotalMessage">6</count></masterCount></device>
           </interface></diagnostic>)")
                              << QStringList({"A/1=5", "A/2=6"}) << 1;
}

void tst_ModbusDiagnostic::loadErrors()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, kept);
    QFETCH(int, skipped);
    const QString file = Path(QStringLiteral("bad.xml"));
    WriteFile(file, content);
    TModbusDiagnostic d;
    // This entry has to be gone after the load, as the comparison with kept would otherwise find
    // OLD/1=0 in front. Loading replaces the entries and does not merge into them.
    d.GetCounters(QStringLiteral("OLD"), 1, true);
    bool changed = false;
    d.SetOnChange([&](void *) { changed = true; });
    // A set with a bad value is left out; the sets after it are kept.
    QCOMPARE(d.LoadDiagnostics(file), skipped);
    // A load adds interfaces and sets but must not raise the change event for them.
    QVERIFY(!changed);
    QStringList got;
    // The list follows the order of the interfaces and of their sets, so the comparison also
    // checks that the order of the file is preserved.
    for (int i = 0; i < d.Count(); ++i)
        for (const TModbusDiagnosticCountersPtr &c : d.Ports(i)->CounterList())
            got << QStringLiteral("%1/%2=%3")
                       .arg(d.Names(i))
                       .arg(c->Address())
                       .arg(c->Values().TotalMessage);
    QCOMPARE(got, kept);
    // The change event is back after the load.
    d.GetCounters(QStringLiteral("NEW"), 1, true);
    QVERIFY(changed);
}

void tst_ModbusDiagnostic::loadKeepsEntriesWhenNoXml()
{
    TModbusDiagnostic d;
    d.GetCounters(QStringLiteral("COM1"), 1, true)->IncTotalMessage();
    const QString file = Path(QStringLiteral("text.xml"));
    WriteFile(file, "this is no XML <diagnostic>");
    // The file opens but does not parse, which is a read error, while the missing file below is an
    // open error. Both have to be raised before the old entries are dropped, since COM1 and its
    // count are expected to be there afterwards.
    QVERIFY_THROWS_EXCEPTION(EReadError, d.LoadDiagnostics(file));
    QVERIFY_THROWS_EXCEPTION(EFOpenError, d.LoadDiagnostics(Path(QStringLiteral("missing.xml"))));
    QCOMPARE(d.Count(), 1);
    QCOMPARE(d.GetCounters(QStringLiteral("COM1"), 1, false)->Values().TotalMessage, 1);
}

void tst_ModbusDiagnostic::saveFailsCleanly()
{
    TModbusDiagnostic d;
    d.GetCounters(QStringLiteral("COM1"), 1, true);
    // The folders in this path do not exist, so neither writing nor reading can open the file.
    const QString nowhere = Path(QStringLiteral("no/such/folder/d.xml"));
    try {
        d.SaveDiagnostics(nowhere);
        QFAIL("no error");
    } catch (const EInOutError &error) {
        // Only the start of the message is compared: what follows the colon is the reason, which
        // the test leaves open. The Polish text says that the file cannot be created; the one for
        // loading says that it cannot be opened.
        QVERIFY2(error.Message.startsWith(
                     QStringLiteral(u"Nie można utworzyć pliku \"%1\": ").arg(nowhere)),
                 qPrintable(error.Message));
    }
    try {
        d.LoadDiagnostics(nowhere);
        QFAIL("no error");
    } catch (const EInOutError &error) {
        QVERIFY2(error.Message.startsWith(
                     QStringLiteral(u"Nie można otworzyć pliku \"%1\": ").arg(nowhere)),
                 qPrintable(error.Message));
    }
    // A save replaces the old file whole.
    const QString file = Path(QStringLiteral("replace.xml"));
    // The old content is far longer than the new file. Were it overwritten in place without being
    // cut, the remaining x characters would make the XML invalid.
    WriteFile(file, QByteArray(100000, 'x'));
    d.SaveDiagnostics(file);
    QVERIFY(ValidAgainstLayout(file));
}

// Interface names come from clients (dial numbers, host names) and may hold anything: the file
// is written all the same, parses, and gives each name back as far as XML can carry it.
void tst_ModbusDiagnostic::namesXmlCannotHold_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("loaded");
    // U+FFFD is what a character that XML does not allow is expected to turn into, one for one, so
    // the rest of the name stays readable.
    const QString replaced = QStringLiteral("Dial: 12\uFFFD34");
    // XML allows carriage return, line feed and tab, but a parser turns them into blanks when they
    // stand raw in an attribute. To come back unchanged they have to be written as character
    // references.
    QTest::newRow("CR") << QStringLiteral("Dial: 12\r34") << QStringLiteral("Dial: 12\r34");
    QTest::newRow("LF") << QStringLiteral("Dial: 12\n34") << QStringLiteral("Dial: 12\n34");
    QTest::newRow("TAB") << QStringLiteral("Dial: 12\t34") << QStringLiteral("Dial: 12\t34");
    // The literal is split after the escape, because a hexadecimal escape takes in all the hex
    // digits that follow and would swallow the 34.
    QTest::newRow("ESC") << QStringLiteral("Dial: 12\x1b"
                                           "34")
                         << replaced;
    // The length is given because the text would otherwise end at the NUL: 8 characters before it,
    // the NUL itself and 2 after it make 11. The split keeps the 34 out of the octal escape.
    QTest::newRow("NUL") << QString(reinterpret_cast<const QChar *>(u"Dial: 12\0"
                                                                    u"34"),
                                    11)
                         << replaced;
    QTest::newRow("U+FFFF") << QStringLiteral("Dial: 12\uFFFF34") << replaced;
    QTest::newRow("lone surrogate") << QString(reinterpret_cast<const QChar *>(u"Dial: 12\xD800"
                                                                               u"34"),
                                               11)
                                    << replaced;
}

void tst_ModbusDiagnostic::namesXmlCannotHold()
{
    QFETCH(QString, name);
    QFETCH(QString, loaded);
    TModbusDiagnostic d;
    // An ordinary interface stands beside the odd one, to show that a difficult name does not cost
    // the other entries their values.
    d.GetCounters(QStringLiteral("COM1"), 1, true)->IncTotalMessage();
    d.GetCounters(name, 7, true)->IncTimeoutError();
    const QString file = Path(QStringLiteral("names.xml"));
    d.SaveDiagnostics(file);
    QVERIFY(ValidAgainstLayout(file));
    TModbusDiagnostic back;
    back.LoadDiagnostics(file);
    QCOMPARE(back.Count(), 2);
    // Index 1 relies on the file keeping the order in which the interfaces were created.
    QCOMPARE(back.Names(1), loaded);
    QCOMPARE(back.GetCounters(loaded, 7, false)->Values().TimeoutError, 1);
    QCOMPARE(back.GetCounters(QStringLiteral("COM1"), 1, false)->Values().TotalMessage, 1);
}

// A file's names that XML cannot carry (lone surrogates that a UTF-7 text decodes to) are
// loaded as a save writes them: two that differ only there are one interface from the first
// load, and the file saved loads back as what was loaded.
void tst_ModbusDiagnostic::namesLoadedAsSaved()
{
    const QString file = Path(QStringLiteral("utf7.xml"));
    WriteFile(file, R"(<?xml version="1.0" encoding="UTF-7"?>
<diagnostic>
  <interface ident="COM+2AA-"><device address="1"><masterCount>
    <count name="TotalMessage">5</count></masterCount></device></interface>
  <interface ident="COM+3AA-"><device address="2"><masterCount>
    <count name="TotalMessage">7</count></masterCount></device></interface>
</diagnostic>
)");
    TModbusDiagnostic d;
    // A result of 0 means that replacing a character in a name is not reported as a fault.
    QCOMPARE(d.LoadDiagnostics(file), 0);
    const QString name = QStringLiteral("COM\uFFFD");
    // Both names become COM followed by U+FFFD, so the second interface element adds device 2 to
    // the interface that the first one created. Replacing the characters only on saving would give
    // two interfaces now and one after the next load.
    QCOMPARE(d.Count(), 1);
    QCOMPARE(d.Names(0), name);
    const QString saved = Path(QStringLiteral("utf7-saved.xml"));
    d.SaveDiagnostics(saved);
    TModbusDiagnostic back;
    QCOMPARE(back.LoadDiagnostics(saved), 0);
    QCOMPARE(back.Count(), 1);
    QCOMPARE(back.Names(0), name);
    QCOMPARE(back.GetCounters(name, 1, false)->Values().TotalMessage, 5);
    QCOMPARE(back.GetCounters(name, 2, false)->Values().TotalMessage, 7);
}

// Eight request threads count into overlapping sets while files are written and read; then a
// save and a load give back every known counter.
void tst_ModbusDiagnostic::countingFromEightThreads()
{
    TModbusDiagnostic d;
    constexpr int Threads = 8, Rounds = 3000;
    // The first two names are the same interface in different case, so the four names lead to
    // three interfaces.
    const QStringList names = {"COM1", "com1", "Com2", "localhost:502"};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            // Seeding with the thread number gives each thread its own sequence of outcomes, the
            // same in every run.
            std::mt19937 random(t);
            for (int i = 0; i < Rounds; ++i) {
                // Four names and five addresses have no common factor, so 20 rounds in a row cover
                // all 20 pairs. Threads run through the addresses with an offset, and sets are
                // created, found and shared by several threads at once.
                const TModbusDiagnosticCountersPtr c =
                    d.GetCounters(names[i % names.size()], 1 + (i + t) % 5, true);
                c->IncTotalMessage();
                // Each message gets exactly one outcome, an error or a response time. The check
                // after the threads have ended relies on this balance.
                switch (random() % 5) {
                case 0:
                    c->IncTimeoutError();
                    break;
                case 1:
                    c->IncExceptionError();
                    break;
                case 2:
                    c->IncCommunicationError();
                    break;
                case 3:
                    c->IncOtherError();
                    break;
                default:
                    // Times from 1 to 900 ms. Even 24000 of them stay far below the limit at which
                    // the sum saturates.
                    c->AddResponseTime(1 + random() % 900);
                }
                if (i % 97 == 0)
                    c->SetSlaveMessage(i);
            }
        });
    // Meanwhile the window writes the file and reads sums.
    const QString busy = Path(QStringLiteral("busy.xml"));
    // Saves and sums run against sets that are being changed, and the interfaces themselves may
    // still be appearing. The values seen here are not checked; only the last file written is,
    // once this thread has ended.
    std::thread writer([&] {
        while (!stop) {
            d.SaveDiagnostics(busy);
            d.Sums();
        }
    });
    for (std::thread &t : threads)
        t.join();
    // Set only after the counting threads have ended, so the writer overlaps with them to the end.
    // It is joined before busy.xml is checked, because a save could otherwise still be replacing
    // the file.
    stop = true;
    writer.join();
    QVERIFY(ValidAgainstLayout(busy));

    // Every request was counted once: three interfaces (COM1 and com1 are one).
    QCOMPARE(d.Count(), 3);
    // 8 * 3000 = 24000 messages. That is below the wrap at 65535 even if they all fell into one
    // set, so a smaller sum means a lost increment.
    QCOMPARE(d.Sums().TotalMessage, Threads * Rounds);
    const TModbusDiagnosticSums s = d.Sums();
    QCOMPARE(
        s.TimeoutError + s.ExceptionError + s.CommunicationError + s.OtherError +
            [&] {
                // Sums has no number of measured responses, so it is added up from the sets.
                // AddResponseTime raises MeanSumCountResponse by one per call, which makes it the
                // missing part of the balance.
                int measured = 0;
                for (int i = 0; i < d.Count(); ++i)
                    for (const TModbusDiagnosticCountersPtr &c : d.Ports(i)->CounterList())
                        measured += c->Values().MeanSumCountResponse;
                return measured;
            }(),
        Threads * Rounds);

    const QString file = Path(QStringLiteral("round.xml"));
    d.SaveDiagnostics(file);
    QVERIFY(ValidAgainstLayout(file));
    TModbusDiagnostic loaded;
    loaded.LoadDiagnostics(file);
    QCOMPARE(loaded.Count(), d.Count());
    // Includes counters that may be unknown and so absent from the file. They compare equal
    // because a loaded set starts with the same values for unknown as the original did.
    const TCounter counters[] = {
        &TModbusDiagnosticValues::TotalMessage,
        &TModbusDiagnosticValues::ExceptionError,
        &TModbusDiagnosticValues::CommunicationError,
        &TModbusDiagnosticValues::TimeoutError,
        &TModbusDiagnosticValues::MinTimeResponse,
        &TModbusDiagnosticValues::MaxTimeResponse,
        &TModbusDiagnosticValues::MeanTimeResponse,
        &TModbusDiagnosticValues::MeanSumCountResponse,
        &TModbusDiagnosticValues::MeanSumTimeResponse,
        &TModbusDiagnosticValues::DiagnosticRegister,
        &TModbusDiagnosticValues::BusExceptionError,
        &TModbusDiagnosticValues::SlaveBusy,
        &TModbusDiagnosticValues::BusCharacterOverrun,
        &TModbusDiagnosticValues::SlaveMessage,
        &TModbusDiagnosticValues::SlaveNoResponse,
        &TModbusDiagnosticValues::SlaveNAK,
        &TModbusDiagnosticValues::BusCommunicationError,
        &TModbusDiagnosticValues::BusMessage,
        &TModbusDiagnosticValues::OtherError,
    };
    // Compares by index, so interfaces and sets must come back in their original order as well as
    // with the same values.
    for (int i = 0; i < d.Count(); ++i) {
        QCOMPARE(loaded.Names(i), d.Names(i));
        const auto original = d.Ports(i)->CounterList();
        const auto back = loaded.Ports(i)->CounterList();
        // Has to come before the inner loop, which uses the index of the original list on the
        // loaded one.
        QCOMPARE(back.size(), original.size());
        for (std::size_t k = 0; k < original.size(); ++k) {
            const TModbusDiagnosticValues a = original[k]->Values(), b = back[k]->Values();
            QCOMPARE(b.Address, a.Address);
            for (TCounter field : counters)
                QCOMPARE(b.*field, a.*field);
            // Dates go to the file to the second.
            QCOMPARE(DateTimeToMSecs(b.MasterReadDate),
                     DateTimeToMSecs(a.MasterReadDate) / 1000 * 1000);
        }
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output has to be
// included at the end because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_ModbusDiagnostic)
#include "tst_ModbusDiagnostic.moc"
