/*
 * Checks text layout, font measuring and the drawing of shapes on two kinds of canvas. The
 * recording canvas keeps its drawing calls in a list, so positions, clipping and pen widths can be
 * compared as exact numbers. The painter canvas works on a QImage, whose dark pixels are then
 * scanned for the columns and rows that a shape covers. A canvas carries its font, pen and brush
 * from call to call, so the settings have to come before the drawing or measuring they are meant
 * for.
 */
#include "canvas/RecordingCanvas.h"

#include <QImage>
#include <QPainter>
#include <QTest>

// Qt Test fills the table from a slot ending in _data and then runs the slot of the same name once
// for each row.
class tst_Canvas : public QObject {
    Q_OBJECT

private slots:
    void drawText_data();
    void drawText();
    void extTextOutShortWidths();
    void painterWidthsAddUp();
    void rectangleEdges_data();
    void rectangleEdges();
    void lineToAndPen();
    void stretchDrawIsSmooth();
    void textOutAndFontRestore();
    void measuringCanvasDrawsNothing();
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
    // Two characters take 20, so the run starts at 60 - 20 = 40 and its top is at 40 - 16 = 24.
    QTest::newRow("right, bottom") << "ab" << (DT_SINGLELINE | DT_RIGHT | DT_BOTTOM) << box
                                   << QStringList{"ab"} << QList<QPoint>{{40, 24}} << 16;
    // External leading adds 2 to the line, which gives a height of 18. The top is then (40 - 18) /
    // 2 = 11 and the left (60 - 20) / 2 = 20.
    QTest::newRow("centre, vcentre, leading")
        << "ab" << (DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_EXTERNALLEADING) << box
        << QStringList{"ab"} << QList<QPoint>{{20, 11}} << 18;
    // A line feed splits the text even with no flags set, and the height is that of both lines: 2
    // * 16 = 32.
    QTest::newRow("lines") << "ab\ncd" << 0u << box << QStringList{"ab", "cd"}
                           << QList<QPoint>{{0, 0}, {0, 16}} << 32;
    // "aa bb" takes 50 of the 55 available, while a third word would need 80. The space at the
    // break belongs to neither run.
    QTest::newRow("word break") << "aa bb cc" << DT_WORDBREAK << Rect(0, 0, 55, 40)
                                << QStringList{"aa bb", "cc"} << QList<QPoint>{{0, 0}, {0, 16}}
                                << 32;
    // Eight characters need 80 of 60. The dots take 30, which leaves room for three letters.
    QTest::newRow("ellipsis") << "abcdefgh" << (DT_SINGLELINE | DT_END_ELLIPSIS) << box
                              << QStringList{"abc..."} << QList<QPoint>{{0, 0}} << 16;
    // The dots alone need 30 of 20: they are still drawn whole and left to the clipping.
    QTest::newRow("ellipsis only")
        << "abcdefgh" << (DT_SINGLELINE | DT_END_ELLIPSIS) << Rect(0, 0, 20, 20)
        << QStringList{"..."} << QList<QPoint>{{0, 0}} << 16;
    QTest::newRow("no ellipsis asked") << "abcdefgh" << DT_SINGLELINE << box
                                       << QStringList{"abcdefgh"} << QList<QPoint>{{0, 0}} << 16;
    // Empty text gives no run at all and a height of 0, not that of one blank line.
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
    // Without DT_CALCRECT the caller's rectangle comes back unchanged.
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
    // The top stays where it was even for the rows aligned to the bottom or the centre; the bottom
    // edge carries the height.
    QCOMPARE(calc.Top, rect.Top);
    QCOMPARE(calc.Height(), height);
}

void tst_Canvas::extTextOutShortWidths()
{
    // Characters beyond the caller's widths take the font's own, never a value past the end.
    TRecordingCanvas canvas;
    // One width for three characters: 3 serves the first, and the other two take the font's 10.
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
    // A height of 0 asks for a default size, which must still come out as a usable pixel size.
    canvas.SetFontHeight(0);
    QVERIFY(canvas.QtFont().pixelSize() > 0);
    // A negative height gives the size of the characters themselves, so -30 is exactly 30 pixels
    // for the Qt font.
    canvas.SetFontHeight(-30);
    QCOMPARE(canvas.QtFont().pixelSize(), 30);
    // Kerning would pull pairs such as "AV" together, and the width of the text would no longer
    // equal the sum of its characters' widths.
    QVERIFY(!canvas.QtFont().kerning());
    const QString text = QStringLiteral("AVAWał");
    int sum = 0;
    for (uint code : text.toUcs4())
        sum += canvas.CharWidth(code);
    QCOMPARE(canvas.TextWidth(text), sum);
    // A positive height is that of the whole cell, ascent and descent included, so it is compared
    // with tmHeight. The font is sized in whole pixels, hence the tolerance of 1.
    canvas.SetFontHeight(30);
    const TTextMetric tm = canvas.GetTextMetrics();
    QVERIFY(qAbs(tm.tmHeight - 30) <= 1);
}

namespace {

// The columns and rows of the image that hold a dark pixel.
QPair<QList<int>, QList<int>> DarkLines(const QImage &image)
{
    QList<int> columns, rows;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) < 128) {
                // Leaving the column at its first dark pixel lists each index once and in rising
                // order, so the list can be compared directly with Range().
                columns.append(x);
                break;
            }
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                rows.append(y);
                break;
            }
    return {columns, rows};
}

// Both ends are included: Range(4, 13) holds ten values. With to below from the list is empty.
QList<int> Range(int from, int to)
{
    QList<int> values;
    for (int v = from; v <= to; ++v)
        values.append(v);
    return values;
}

} // namespace

void tst_Canvas::rectangleEdges_data()
{
    QTest::addColumn<int>("penWidth");
    QTest::addColumn<int>("brush");
    QTest::addColumn<QList<int>>("columns");
    QTest::addColumn<bool>("inside");

    // (4, 4, 14, 16): the outline covers 4 to 13 and 4 to 15, the right and bottom edges out.
    QTest::newRow("thin, clear") << 1 << int(bsClear) << Range(4, 13) << false;
    QTest::newRow("thin, filled") << 1 << int(bsSolid) << Range(4, 13) << true;
    QTest::newRow("width 0 is thin") << 0 << int(bsClear) << Range(4, 13) << false;
    // A wide pen is centred on the outline: each side on its own pixel of the thin one.
    QTest::newRow("width 4") << 4 << int(bsClear) << Range(2, 14) << false;
}

void tst_Canvas::rectangleEdges()
{
    QFETCH(int, penWidth);
    QFETCH(int, brush);
    QFETCH(QList<int>, columns);
    QFETCH(bool, inside);

    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    TPainterCanvas canvas(&painter);
    canvas.SetPenWidth(penWidth);
    // The brush is black even in the rows with a clear style, so a fill drawn by mistake would
    // darken the inside.
    canvas.SetBrushColor(clBlack);
    canvas.SetBrushStyle(TBrushStyle(brush));
    canvas.Rectangle(4, 4, 14, 16);
    painter.end();
    // At width 4 the left side, centred on column 4, covers 2 to 5, and the right side, on column
    // 13, covers 11 to 14. The top and bottom sides darken the columns between.
    QCOMPARE(DarkLines(image).first, columns);
    // The rows 4 to 15 are those of a thin outline; a wide pen reaches beyond them.
    if (penWidth <= 1)
        QCOMPARE(DarkLines(image).second, Range(4, 15));
    // The columns are the same for a clear and a filled rectangle, so one pixel well inside tells
    // them apart.
    QCOMPARE(qGray(image.pixel(8, 9)) < 128, inside);
}

void tst_Canvas::lineToAndPen()
{
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    TPainterCanvas canvas(&painter);
    canvas.SetPenWidth(4);
    canvas.MoveTo(10, 2);
    canvas.LineTo(10, 15);
    // The pen rests on the end point itself, although the line stops one pixel before it.
    QCOMPARE(canvas.PenPos().Y, 15);
    painter.end();
    const auto [columns, rows] = DarkLines(image);
    // Four pixels centred on x = 10 are columns 8 to 11.
    QCOMPARE(columns, Range(8, 11));
    QCOMPARE(rows, Range(2, 14)); // flat ends

    TRecordingCanvas recording;
    recording.SetPenWidth(6);
    recording.MoveTo(1, 2);
    recording.LineTo(3, 4);
    recording.Rectangle(5, 6, 7, 8);
    const QList<TCanvasCall> calls = recording.Calls;
    // MoveTo() only sets the starting point: it leaves no entry among the calls.
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls[0].Kind, TCanvasCall::ckLine);
    // For a line the rectangle holds the start and the end point, not an area.
    QCOMPARE(calls[0].Rect, Rect(1, 2, 3, 4));
    QCOMPARE(calls[0].PenWidth, 6);
    QCOMPARE(calls[1].Kind, TCanvasCall::ckRectangle);
    QCOMPARE(calls[1].Rect, Rect(5, 6, 7, 8));
}

void tst_Canvas::stretchDrawIsSmooth()
{
    QImage source(2, 1, QImage::Format_RGB32);
    source.setPixel(0, 0, qRgb(0, 0, 0));
    source.setPixel(1, 0, qRgb(255, 255, 255));
    QImage image(40, 10, QImage::Format_RGB32);
    // Red has a grey value of 87, so a spot left unpainted fails the checks for 0 and 255 near the
    // ends.
    image.fill(Qt::red);
    QPainter painter(&image);
    TPainterCanvas canvas(&painter);
    canvas.StretchDraw(Rect(0, 0, 40, 10), source);
    painter.end();
    QCOMPARE(qGray(image.pixel(1, 5)), 0);
    QCOMPARE(qGray(image.pixel(38, 5)), 255);
    // Between the two source pixels the colours blend.
    const int middle = qGray(image.pixel(20, 5));
    QVERIFY2(middle > 40 && middle < 215, qPrintable(QString::number(middle)));
}

void tst_Canvas::textOutAndFontRestore()
{
    TRecordingCanvas canvas;
    canvas.SetFontName(QStringLiteral("A"));
    canvas.SetFontHeight(-20);
    canvas.SetFontStyle(fsBold);
    canvas.SetFontColor(clRed);
    // Each of the four properties is changed after this, so one left out of the saved font shows
    // up below.
    const TCanvasFont saved = canvas.SaveFont();
    canvas.SetFontName(QStringLiteral("B"));
    canvas.SetFontHeight(-50);
    canvas.SetFontStyle(fsItalic);
    canvas.SetFontColor(clBlue);
    canvas.TextOut(7, 9, QStringLiteral("Druk"));
    const TCanvasCall run = canvas.CallsOf(TCanvasCall::ckRun).value(0);
    QCOMPARE(QPoint(run.X, run.Y), QPoint(7, 9));
    // A recorded run keeps the font height in force when it was drawn.
    QCOMPARE(run.FontHeight, -50);
    canvas.RestoreFont(saved);
    QCOMPARE(canvas.FontName(), QStringLiteral("A"));
    QCOMPARE(canvas.FontHeight(), -20);
    QCOMPARE(canvas.FontStyle(), TFontStyles(fsBold));
    QCOMPARE(canvas.FontColor(), clRed);
}

void tst_Canvas::measuringCanvasDrawsNothing()
{
    // Measures as a print-metrics canvas painting on the same device does.
    QImage image(200, 50, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Built on the image as a device, with no painter: this canvas can measure but has nothing to
    // draw with.
    TPainterCanvas measuring(&image);
    QPainter painter(&image);
    TPainterCanvas drawing(&painter, true);
    for (TCanvas *canvas : {static_cast<TCanvas *>(&measuring), static_cast<TCanvas *>(&drawing)}) {
        canvas->SetFontName(QStringLiteral("Liberation Sans"));
        canvas->SetFontHeight(-30);
    }
    QCOMPARE(measuring.TextWidth(QStringLiteral("Strona")), drawing.TextWidth("Strona"));
    QCOMPARE(measuring.GetTextMetrics().tmHeight, drawing.GetTextMetrics().tmHeight);
    // From here on only the measuring canvas is called, so a dark pixel could come from nowhere
    // else.
    painter.end();
    measuring.TextOut(0, 0, QStringLiteral("Strona"));
    measuring.Rectangle(0, 0, 100, 40);
    measuring.Line(0, 0, 100, 40);
    QCOMPARE(DarkLines(image).first, QList<int>{});
}

QTEST_MAIN(tst_Canvas)
#include "tst_Canvas.moc"
