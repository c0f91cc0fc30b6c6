/*
 * Checks how text with dollar markup is split into pieces, measured, shortened and drawn. Several
 * tests draw on a TRecordingCanvas and compare the calls it recorded with fixed positions, fonts
 * and flags; the last two paint with a real font into an image, whose pixels InkRuns turns into
 * boxes that can be compared. The expected positions and cut points rest on characters 10 pixels
 * wide and one extra pixel after each piece.
 */
#include "canvas/RecordingCanvas.h"
#include "printing/qxDrawSymbolUnit.h"
#include "vcl/SysUtils.h"

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QTest>

Q_DECLARE_METATYPE(QList<TSymbolPiece>)

namespace {

// The columns and rows that hold dark pixels, as separate runs of columns.
struct TInk {
    // Inclusive at both ends, so a one-column run has Left equal to Right. Rows count downwards: a
    // larger Bottom lies lower in the image.
    int Left, Right, Top, Bottom;
};

// Joins neighbouring columns with dark pixels into one run. A column without any ends the run, so
// glyphs with a clear column between them become separate entries, ordered from left to right.
QList<TInk> InkRuns(const QImage &image)
{
    QList<TInk> runs;
    bool inRun = false;
    for (int x = 0; x < image.width(); ++x) {
        int top = -1, bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            // Grey below 128 counts as dark, so the pale edges of smoothed text neither widen a
            // run nor bridge a gap.
            if (qGray(image.pixel(x, y)) < 128) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        }
        if (top >= 0) {
            if (!inRun)
                runs.append({x, x, top, bottom});
            // The list cannot be empty here: a dark column either continues a run or has just
            // appended its own.
            TInk &run = runs.last();
            run.Right = x;
            run.Top = std::min(run.Top, top);
            run.Bottom = std::max(run.Bottom, bottom);
        }
        inRun = top >= 0;
    }
    return runs;
}

QImage Render(const QString &text, int height = -40)
{
    QImage image(200, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    TPainterCanvas canvas(&painter);
    canvas.SetFontName(QStringLiteral("Arial"));
    canvas.SetFontHeight(height);
    canvas.SetFontColor(clBlack);
    DrawSymbolText(canvas, text, Rect(5, 5, 195, 55), DT_SINGLELINE | DT_NOPREFIX, 0);
    return image;
}

} // namespace

// Each test builds its own canvas or image and the class holds no state, so no result depends on
// the order of the tests.
class tst_qxDrawSymbolUnit : public QObject {
    Q_OBJECT

private slots:
    void pieces_data();
    void pieces();
    void visibleLength_data();
    void visibleLength();
    void placement_data();
    void placement();
    void fitting_data();
    void fitting();
    void reducedHeight_data();
    void reducedHeight();
    void pieceTops_data();
    void pieceTops();
    void ellipsis();
    void fitSymbolText_data();
    void fitSymbolText();
    void fontRestoredAfterFailure();
    void realFontIndex();
    void realFontSymbol();
};

void tst_qxDrawSymbolUnit::pieces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<TSymbolPiece>>("expected");

    QTest::newRow("empty") << "" << QList<TSymbolPiece>{};
    // A dollar separates pieces only if the text holds markup, such as a dollar followed by ~ or
    // <. This text has none and stays one piece.
    QTest::newRow("no markup keeps its dollar")
        << "5$ per unit" << QList<TSymbolPiece>{{spsPlain, "5$ per unit"}};
    QTest::newRow("doubled dollars without markup")
        << "$$" << QList<TSymbolPiece>{{spsPlain, "$$"}};
    // Splitting at the dollars gives "5", " ", "~W" and an empty rest. Since one piece is marked,
    // the dollar after the 5 is a separator too and vanishes.
    QTest::newRow("markup drops every dollar")
        << "5$ $~W$"
        << QList<TSymbolPiece>{
               {spsPlain, "5"}, {spsPlain, " "}, {spsSymbol, QStringLiteral("\u03A9")}};
    QTest::newRow("index and exponent")
        << "U$<n$10$>3$"
        << QList<TSymbolPiece>{
               {spsPlain, "U"}, {spsIndex, "n"}, {spsPlain, "10"}, {spsExponent, "3"}};
    // The text before the first dollar is checked for a mark as well: "<a" becomes an index
    // although no dollar precedes it.
    QTest::newRow("first piece examined too")
        << "<a$~W$" << QList<TSymbolPiece>{{spsIndex, "a"}, {spsSymbol, QStringLiteral("\u03A9")}};
    QTest::newRow("unterminated symbol")
        << "x$~j" << QList<TSymbolPiece>{{spsPlain, "x"}, {spsSymbol, QStringLiteral("\u03C6")}};
    QTest::newRow("empty pieces skipped")
        << "$$a$$$~m$$"
        << QList<TSymbolPiece>{{spsPlain, "a"}, {spsSymbol, QStringLiteral("\u03BC")}};
    // A mark with nothing after it still yields a piece, unlike the empty stretches between
    // dollars.
    QTest::newRow("bare symbol mark") << "$~" << QList<TSymbolPiece>{{spsSymbol, ""}};
    // Symbol text uses the character codes of the Symbol font and comes out as Unicode:
    // hexadecimal D6 is the radical sign, 22 "for all" and CE "element of".
    QTest::newRow("tick and other symbols")
        << QStringLiteral("$~\u00D6\"\u00CE$")
        << QList<TSymbolPiece>{{spsSymbol, QStringLiteral("\u221A\u2200\u2208")}};
    QTest::newRow("letters beyond the font pass")
        << QStringLiteral("$~ł$") << QList<TSymbolPiece>{{spsSymbol, QStringLiteral("ł")}};
}

void tst_qxDrawSymbolUnit::pieces()
{
    QFETCH(QString, text);
    QFETCH(QList<TSymbolPiece>, expected);
    const QList<TSymbolPiece> actual = SymbolPieces(text);
    // Must precede the loop: a failing QCOMPARE leaves the function, so the index cannot run past
    // the shorter list.
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        QCOMPARE(actual[i].Style, expected[i].Style);
        QCOMPARE(actual[i].Text, expected[i].Text);
    }
}

void tst_qxDrawSymbolUnit::visibleLength_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("length");
    QTest::newRow("symbol") << "U$~W$" << 2;
    // With an index alone the raw text is counted: x, $, <, 2 and $ make 5. The symbol row above
    // counts without its markup, U and the sign, 2.
    QTest::newRow("index") << "x$<2$" << 5;
    QTest::newRow("plain") << "5$ per unit" << 11;
    QTest::newRow("empty") << "" << 0;
}

void tst_qxDrawSymbolUnit::visibleLength()
{
    QFETCH(QString, text);
    QFETCH(int, length);
    QCOMPARE(VisibleLength(text), length);
}

void tst_qxDrawSymbolUnit::placement_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<QList<int>>("lefts");
    QTest::addColumn<int>("top");

    QTest::newRow("left") << "abc" << 0u << QList<int>{0} << 0;
    // The text is 3 * 10 + 1 = 31 wide, so it starts at 100 - 31 = 69. Centred, it starts at 69 /
    // 2 = 34, the half pixel dropped.
    QTest::newRow("right") << "abc" << DT_RIGHT << QList<int>{69} << 0;
    QTest::newRow("centre") << "abc" << DT_CENTER << QList<int>{34} << 0;
    QTest::newRow("bottom") << "abc" << DT_BOTTOM << QList<int>{0} << 14;
    QTest::newRow("vcentre") << "abc" << DT_VCENTER << QList<int>{0} << 7;
    // Every piece is followed by one pixel: "U" 11, "n" 11, "x" 11 = 33 wide.
    QTest::newRow("pieces right") << "U$<n$x" << DT_RIGHT << QList<int>{67, 78, 89} << 0;
    QTest::newRow("empty") << "" << DT_RIGHT << QList<int>{} << 0;
}

void tst_qxDrawSymbolUnit::placement()
{
    QFETCH(QString, text);
    QFETCH(unsigned, flags);
    QFETCH(QList<int>, lefts);
    QFETCH(int, top);

    TRecordingCanvas canvas;
    const TRect rect = Rect(0, 0, 100, 30);
    DrawSymbolText(canvas, text, rect, flags | DT_SINGLELINE, 0);
    QList<int> actual;
    for (const TCanvasCall &call : canvas.CallsOf(TCanvasCall::ckRun)) {
        actual.append(call.X);
        QCOMPARE(call.Y, top);
    }
    QCOMPARE(actual, lefts);
    // The alignment is the layout's: none of it reaches the canvas.
    for (const TCanvasCall &call : canvas.CallsOf(TCanvasCall::ckDrawText))
        QCOMPARE(call.Flags & (DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM), 0u);
}

void tst_qxDrawSymbolUnit::fitting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("charPixels");
    QTest::addColumn<int>("fitWidth");
    QTest::addColumn<QList<int>>("widths");

    // The 10 pixels to add are shared out as 3 each, and the one left over goes to the first
    // character: 14 + 13 + 13 = 40.
    QTest::newRow("wider") << "abc" << 10 << 40 << QList<int>{14, 13, 13};
    // Five pixels to remove: each character gives up 1 and the first two one more, 8 + 8 + 9 = 25.
    QTest::newRow("narrower") << "abc" << 10 << 25 << QList<int>{8, 8, 9};
    QTest::newRow("natural") << "abc" << 10 << 30 << QList<int>{10, 10, 10};
    // A natural width of 0 gives nothing to share by; the widths stay 0 and are not stretched to
    // 30.
    QTest::newRow("zero-width text") << "abc" << 0 << 30 << QList<int>{0, 0, 0};
    QTest::newRow("polish letter")
        << QStringLiteral("żółw") << 10 << 44 << QList<int>{11, 11, 11, 11};
}

void tst_qxDrawSymbolUnit::fitting()
{
    QFETCH(QString, text);
    QFETCH(int, charPixels);
    QFETCH(int, fitWidth);
    QFETCH(QList<int>, widths);

    TRecordingCanvas canvas;
    canvas.CharPixels = charPixels;
    DrawSymbolText(canvas, text, Rect(0, 0, 100, 30), DT_SINGLELINE, fitWidth);
    const QList<TCanvasCall> calls = canvas.CallsOf(TCanvasCall::ckExtTextOut);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].X, 0);
    QCOMPARE(calls[0].Widths, widths);
    QCOMPARE(calls[0].Flags, 0u);
}

void tst_qxDrawSymbolUnit::fitSymbolText_data()
{
    // Every character 10 pixels wide and every piece one pixel more, as drawn.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxWidth");
    QTest::addColumn<QString>("fitted");
    QTest::addColumn<int>("width");
    QTest::newRow("fits") << "abc" << 31 << "abc" << 31;
    // "a..." takes 4 * 10 + 1 = 41; with the b it would be 51, over the limit of 45.
    QTest::newRow("plain cut") << "abcdef" << 45 << "a..." << 41;
    // 21 for "ab", 11 for the symbol and 31 for the stops make exactly 63. With 62, in the next
    // row, the symbol goes together with all its markup.
    QTest::newRow("symbol kept whole") << "ab$~w$cdefgh" << 63 << "ab$~w$..." << 63;
    QTest::newRow("symbol dropped whole") << "ab$~w$cdefgh" << 62 << "ab..." << 51;
    QTest::newRow("index kept") << "U$<n$ = 5" << 53 << "U$<n$..." << 53;
    // The stops are returned even when they are wider than the limit, 31 against 5.
    QTest::newRow("nothing fits") << "abc" << 5 << "..." << 31;
    QTest::newRow("dollar of a plain text") << "a$b$cdef" << 61 << "a$b..." << 61;
}

void tst_qxDrawSymbolUnit::fitSymbolText()
{
    QFETCH(QString, text);
    QFETCH(int, maxWidth);
    QFETCH(QString, fitted);
    QFETCH(int, width);
    TRecordingCanvas canvas;
    int natural = 0;
    for (const TSymbolPiece &piece : SymbolPieces(text))
        natural += int(piece.Text.size()) * 10 + 1;
    // The sum above is made apart from SymbolTextWidth, so a change in the width of a piece shows
    // up here, before the cut is compared.
    QCOMPARE(SymbolTextWidth(canvas, text), natural);
    QCOMPARE(FitSymbolText(canvas, text, maxWidth), fitted);
    QCOMPARE(SymbolTextWidth(canvas, fitted), width);
}

void tst_qxDrawSymbolUnit::reducedHeight_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("reduced");
    // Index and exponent get four fifths of the height, rounded to the nearest whole number with
    // the sign kept: 12 gives 9.6, so 10, and 13 gives 10.4, so 10.
    QTest::newRow("-20") << -20 << -16;
    QTest::newRow("-12") << -12 << -10;
    QTest::newRow("13") << 13 << 10;
}

void tst_qxDrawSymbolUnit::reducedHeight()
{
    QFETCH(int, height);
    QFETCH(int, reduced);

    TRecordingCanvas canvas;
    canvas.SetFontName(QStringLiteral("Arial"));
    canvas.SetFontHeight(height);
    DrawSymbolText(canvas, QStringLiteral("U$<n$$>2$$~W$"), Rect(0, 0, 100, 30), 0, 0);
    // Keyed by the drawn text, which works because the four pieces differ. A piece that was not
    // drawn reads back as 0 and fails its comparison.
    QMap<QString, int> heights;
    for (const TCanvasCall &call : canvas.CallsOf(TCanvasCall::ckRun)) {
        heights.insert(call.Text, call.FontHeight);
        QCOMPARE(call.FontName, QStringLiteral("Arial"));
    }
    QCOMPARE(heights.value("U"), height);
    QCOMPARE(heights.value("n"), reduced);
    QCOMPARE(heights.value("2"), reduced);
    QCOMPARE(heights.value(QStringLiteral("\u03A9")), height);
    QCOMPARE(canvas.FontHeight(), height);
}

void tst_qxDrawSymbolUnit::pieceTops_data()
{
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<QList<int>>("tops");
    // Only index pieces sit on the bottom edge, unless the whole text is bottom-aligned.
    QTest::newRow("top") << 0u << QList<int>{0, 4, 0, 0};
    // Full pieces are 20 high and reduced ones 16. Here they start at 40 - 20 = 20 and 40 - 16 =
    // 24; in the row above the index starts at 20 - 16 = 4.
    QTest::newRow("bottom") << DT_BOTTOM << QList<int>{20, 24, 24, 20};
}

void tst_qxDrawSymbolUnit::pieceTops()
{
    QFETCH(unsigned, flags);
    QFETCH(QList<int>, tops);

    TRecordingCanvas canvas;
    canvas.HeightFromFont = true;
    canvas.SetFontHeight(-20);
    DrawSymbolText(canvas, QStringLiteral("U$<n$$>2$$~W$"), Rect(0, 0, 100, 40), flags, 0);
    // Calls with DT_CALCRECT only measure, so they are left out and one top remains for each drawn
    // piece.
    QList<int> actual;
    for (const TCanvasCall &call : canvas.CallsOf(TCanvasCall::ckDrawText))
        if (!(call.Flags & DT_CALCRECT))
            actual.append(call.Rect.Top);
    QCOMPARE(actual, tops);
}

void tst_qxDrawSymbolUnit::ellipsis()
{
    // The piece crossing the right edge ends in three full stops; later pieces are not drawn.
    TRecordingCanvas canvas;
    // Uncut, the pieces take 11 + 11 + 81 + 11 = 114 pixels, and right alignment in 80 would start
    // at -34. After U and n 58 pixels remain: "ab..." takes 51, "abc..." would take 61.
    DrawSymbolText(canvas, QStringLiteral("U$<n$abcdefgh$~W$"), Rect(0, 0, 80, 20),
                   DT_SINGLELINE | DT_END_ELLIPSIS | DT_RIGHT, 0);
    QStringList texts;
    int right = 0;
    for (const TCanvasCall &call : canvas.CallsOf(TCanvasCall::ckRun)) {
        texts.append(call.Text);
        right = call.X + int(call.Text.size()) * canvas.CharPixels;
        QVERIFY(call.X >= 0);
    }
    QCOMPARE(texts, (QStringList{"U", "n", "ab..."}));
    QVERIFY(right <= 80);

    TRecordingCanvas plain;
    DrawSymbolText(plain, QStringLiteral("abcdefgh"), Rect(0, 0, 40, 20), DT_SINGLELINE, 0);
    // Without DT_END_ELLIPSIS the text is drawn whole, though wider than its rectangle. If nothing
    // was drawn, value(0) gives a default call and the comparison fails.
    QCOMPARE(plain.CallsOf(TCanvasCall::ckRun).value(0).Text, QStringLiteral("abcdefgh"));
}

void tst_qxDrawSymbolUnit::fontRestoredAfterFailure()
{
    TRecordingCanvas canvas;
    canvas.SetFontName(QStringLiteral("Liberation Serif"));
    canvas.SetFontHeight(-20);
    // Makes drawing raise part-way through a text whose last piece is an index in the reduced
    // height. The exception must reach the caller with the font set above back in place.
    canvas.FailAtDrawText = 3;
    QVERIFY_THROWS_EXCEPTION(
        Exception, DrawSymbolText(canvas, QStringLiteral("a$~W$$<2$"), Rect(0, 0, 100, 30), 0, 0));
    QCOMPARE(canvas.FontName(), QStringLiteral("Liberation Serif"));
    QCOMPARE(canvas.FontHeight(), -20);
}

void tst_qxDrawSymbolUnit::realFontIndex()
{
    // The pixel comparisons below depend on the shapes of this font. Where Arial resolves to
    // another family, the test stops here with the cause in its message.
    QCOMPARE(QFontInfo(QFont(QStringLiteral("Arial"))).family(), QStringLiteral("Liberation Sans"));
    const QList<TInk> runs = InkRuns(Render(QStringLiteral("U$<n$")));
    QCOMPARE(runs.size(), 2); // no "$" anywhere
    const TInk &u = runs[0];
    const TInk &n = runs[1];
    QVERIFY(n.Bottom - n.Top < u.Bottom - u.Top);
    // The index shares the bottom edge of the line but has a smaller descent, so its baseline lies
    // below that of the U.
    QVERIFY(n.Bottom > u.Bottom);
    QVERIFY(n.Left > u.Right);
}

void tst_qxDrawSymbolUnit::realFontSymbol()
{
    const QImage symbol = Render(QStringLiteral("$~W$"));
    // Needed before the comparison, as two blank images would be equal too.
    QCOMPARE(InkRuns(symbol).size(), 1);
    QCOMPARE(symbol, Render(QStringLiteral("\u03A9")));
    // The tree printer's tick shows as a radical sign, not as the letter of its code.
    QCOMPARE(Render(QStringLiteral("$~\u00D6$")), Render(QStringLiteral("\u221A")));
}

// Creates the application object that Qt needs before fonts can be used.
QTEST_MAIN(tst_qxDrawSymbolUnit)
#include "tst_qxDrawSymbolUnit.moc"
