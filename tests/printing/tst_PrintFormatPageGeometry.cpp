/*
 * Checks the rounding and unit conversions behind the print layout, and the rectangle of the page
 * body that is built on them. Qt Test pairs a slot with the one of the same name ending in _data:
 * the data slot fills a table, and the test slot runs once per row and fetches the columns by
 * name. Expected values follow from inches, dpi and zoom, so a changed rounding rule shows up as a
 * difference of one pixel.
 */
#include "printing/PrintFormatPageGeometry.h"
#include "support/FakePageDevice.h"

#include <QTest>

class tst_PrintFormatPageGeometry : public QObject {
    Q_OBJECT

private slots:
    void rounding_data();
    void rounding();
    void pageBody_data();
    void pageBody();
};

void tst_PrintFormatPageGeometry::rounding_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("parameter");
    QTest::addColumn<int>("expected");

    // Halves go to the even neighbour, also below zero.
    QTest::newRow("2.5") << "round" << 2.5 << 0.0 << 2;
    QTest::newRow("3.5") << "round" << 3.5 << 0.0 << 4;
    QTest::newRow("-2.5") << "round" << -2.5 << 0.0 << -2;
    QTest::newRow("2.51") << "round" << 2.51 << 0.0 << 3;
    // 0.005 times 300 is 1.5, which goes up to the even 2; at 100 dpi the product 0.5 goes down to
    // 0.
    QTest::newRow("0.005 in at 300 dpi") << "inches" << 0.005 << 300.0 << 2;
    QTest::newRow("0.005 in at 100 dpi") << "inches" << 0.005 << 100.0 << 0;
    QTest::newRow("0.01 in at 600 dpi") << "inches" << 0.01 << 600.0 << 6;
    // 301.5 and 302.5 both come to the even 302, and 904.5 comes to 904.
    QTest::newRow("603 px at 50 %") << "zoom" << 603.0 << 50.0 << 302;
    QTest::newRow("605 px at 50 %") << "zoom" << 605.0 << 50.0 << 302;
    QTest::newRow("603 px at 150 %") << "zoom" << 603.0 << 150.0 << 904;
    QTest::newRow("printer ignores zoom") << "printer" << 603.0 << 50.0 << 603;
    // Heights are negative: 9 * 600 / 72 = 75 gives -75. 13.5 points give 112.5, again a tie, and
    // so -112.
    QTest::newRow("9 pt at 600 dpi") << "points" << 9.0 << 600.0 << -75;
    QTest::newRow("16 pt at 600 dpi") << "points" << 16.0 << 600.0 << -133;
    QTest::newRow("13.5 pt at 600 dpi") << "points" << 13.5 << 600.0 << -112;
    QTest::newRow("6 pt at 600 dpi") << "points" << 6.0 << 600.0 << -50;
}

void tst_PrintFormatPageGeometry::rounding()
{
    QFETCH(QString, what);
    QFETCH(double, value);
    QFETCH(double, parameter);
    QFETCH(int, expected);

    // The parameter column is a dpi or a zoom percentage depending on what, and goes unused for
    // "round".
    int actual = 0;
    if (what == QLatin1String("round"))
        actual = RoundHalfEven(value);
    else if (what == QLatin1String("inches"))
        actual = InchesToPixels(value, int(parameter));
    else if (what == QLatin1String("zoom"))
        actual = PixelsToZoom(value, parameter, true);
    else if (what == QLatin1String("printer"))
        actual = PixelsToZoom(value, parameter, false);
    else
        actual = PointsToHeight(value, int(parameter));
    QCOMPARE(actual, expected);
}

void tst_PrintFormatPageGeometry::pageBody_data()
{
    QTest::addColumn<int>("dpiX");
    QTest::addColumn<int>("dpiY");
    QTest::addColumn<int>("offset");
    QTest::addColumn<double>("adjust");
    QTest::addColumn<bool>("preview");
    QTest::addColumn<QList<int>>("body");

    // Letter (8.5 by 11 inches) with the default margins: left 1, top 0.6, right 0.5,
    // bottom 1.
    QTest::newRow("preview") << 600 << 600 << 100 << 0.2 << true
                             << QList<int>{600, 360, 4800, 6000};
    // Left is 600 - 100 and top 360 + 120 - 100 = 380; the bottom gets the same 120, which the
    // preview row leaves out.
    QTest::newRow("printer, offsets, adjusted top")
        << 600 << 600 << 100 << 0.2 << false << QList<int>{500, 380, 4700, 6020};
    QTest::newRow("printer, no offsets")
        << 600 << 600 << 0 << 0.0 << false << QList<int>{600, 360, 4800, 6000};
    // Each direction at its own resolution.
    QTest::newRow("600 by 300 dpi")
        << 600 << 300 << 0 << 0.0 << false << QList<int>{600, 180, 4800, 3000};
}

void tst_PrintFormatPageGeometry::pageBody()
{
    QFETCH(int, dpiX);
    QFETCH(int, dpiY);
    QFETCH(int, offset);
    QFETCH(double, adjust);
    QFETCH(bool, preview);
    QFETCH(QList<int>, body);

    // Multiplying by 85 before dividing by 10 gives 8.5 inches in integer arithmetic: 600 * 85 /
    // 10 = 5100.
    const TFakePageDevice device(dpiX, dpiY, dpiX * 85 / 10, dpiY * 11, offset, offset);
    const TPageBody area = PageBodyOf({1.0, 0.6, 0.5, 1.0, adjust}, device, preview);
    QCOMPARE((QList<int>{area.Left, area.Top, area.Right, area.Bottom}), body);
    // The top adjustment moves the body on paper but keeps its height.
    const TPageBody unadjusted = PageBodyOf({1.0, 0.6, 0.5, 1.0, 0.0}, device, preview);
    QCOMPARE(area.Bottom - area.Top, unadjusted.Bottom - unadjusted.Top);
}

QTEST_MAIN(tst_PrintFormatPageGeometry)
#include "tst_PrintFormatPageGeometry.moc"
