#include "canvas/RecordingCanvas.h"

#include <QImage>
#include <QPainter>
#include <QTest>

class tst_Canvas : public QObject {
    Q_OBJECT

private slots:
    void drawText_data();
    void drawText();
    void extTextOutShortWidths();
    void painterWidthsAddUp();
};

void tst_Canvas::drawText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<TRect>("rect");
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<QList<QPoint>>("at");
    QTest::addColumn<int>("height");

    const TRect box = Rect(0, 0, 60, 40);
    QTest::newRow("ampersand stays")
        << "a&b" << DT_SINGLELINE << box << QStringList{"a&b"} << QList<QPoint>{{0, 0}} << 16;
    QTest::newRow("right, bottom") << "ab" << (DT_SINGLELINE | DT_RIGHT | DT_BOTTOM) << box
                                   << QStringList{"ab"} << QList<QPoint>{{40, 24}} << 16;
    QTest::newRow("centre, vcentre, leading")
        << "ab" << (DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_EXTERNALLEADING) << box
        << QStringList{"ab"} << QList<QPoint>{{20, 11}} << 18;
    QTest::newRow("lines") << "ab\ncd" << 0u << box << QStringList{"ab", "cd"}
                           << QList<QPoint>{{0, 0}, {0, 16}} << 32;
    QTest::newRow("word break") << "aa bb cc" << DT_WORDBREAK << Rect(0, 0, 55, 40)
                                << QStringList{"aa bb", "cc"} << QList<QPoint>{{0, 0}, {0, 16}}
                                << 32;
    QTest::newRow("ellipsis") << "abcdefgh" << (DT_SINGLELINE | DT_END_ELLIPSIS) << box
                              << QStringList{"abc..."} << QList<QPoint>{{0, 0}} << 16;
    QTest::newRow("ellipsis only")
        << "abcdefgh" << (DT_SINGLELINE | DT_END_ELLIPSIS) << Rect(0, 0, 20, 20)
        << QStringList{"..."} << QList<QPoint>{{0, 0}} << 16;
    QTest::newRow("no ellipsis asked") << "abcdefgh" << DT_SINGLELINE << box
                                       << QStringList{"abcdefgh"} << QList<QPoint>{{0, 0}} << 16;
    QTest::newRow("empty") << "" << DT_SINGLELINE << box << QStringList{} << QList<QPoint>{} << 0;
}

void tst_Canvas::drawText()
{
    QFETCH(QString, text);
    QFETCH(unsigned, flags);
    QFETCH(TRect, rect);
    QFETCH(QStringList, runs);
    QFETCH(QList<QPoint>, at);
    QFETCH(int, height);

    TRecordingCanvas canvas;
    TRect r = rect;
    QCOMPARE(canvas.DrawText(text, r, flags), height);
    QCOMPARE(r, rect);
    QStringList texts;
    QList<QPoint> points;
    for (const TCanvasCall &call : canvas.CallsOf(TCanvasCall::ckRun)) {
        texts.append(call.Text);
        points.append(QPoint(call.X, call.Y));
        QCOMPARE(call.Rect, rect); // clipped to the rectangle
    }
    QCOMPARE(texts, runs);
    QCOMPARE(points, at);

    // The calculation mode draws nothing and gives the extent.
    TRecordingCanvas measuring;
    TRect calc = rect;
    QCOMPARE(measuring.DrawText(text, calc, flags | DT_CALCRECT), height);
    QVERIFY(measuring.CallsOf(TCanvasCall::ckRun).isEmpty());
    QCOMPARE(calc.Top, rect.Top);
    QCOMPARE(calc.Height(), height);
}

void tst_Canvas::extTextOutShortWidths()
{
    // Characters beyond the caller's widths take the font's own, never a value past the end.
    TRecordingCanvas canvas;
    const QList<int> dx{3};
    canvas.ExtTextOut(5, 6, 0, nullptr, QStringLiteral("abc"), &dx);
    const TCanvasCall run = canvas.CallsOf(TCanvasCall::ckRun).value(0);
    QCOMPARE(run.Widths, (QList<int>{3, 10, 10}));
    QCOMPARE(QPoint(run.X, run.Y), QPoint(5, 6));
}

void tst_Canvas::painterWidthsAddUp()
{
    QImage image(100, 100, QImage::Format_RGB32);
    QPainter painter(&image);
    TPainterCanvas canvas(&painter, true);
    canvas.SetFontName(QStringLiteral("Liberation Sans"));
    canvas.SetFontHeight(0);
    QVERIFY(canvas.QtFont().pixelSize() > 0);
    canvas.SetFontHeight(-30);
    QCOMPARE(canvas.QtFont().pixelSize(), 30);
    QVERIFY(!canvas.QtFont().kerning());
    const QString text = QStringLiteral("AVAWał");
    int sum = 0;
    for (uint code : text.toUcs4())
        sum += canvas.CharWidth(code);
    QCOMPARE(canvas.TextWidth(text), sum);
    canvas.SetFontHeight(30);
    const TTextMetric tm = canvas.GetTextMetrics();
    QVERIFY(qAbs(tm.tmHeight - 30) <= 1);
}

QTEST_MAIN(tst_Canvas)
#include "tst_Canvas.moc"
