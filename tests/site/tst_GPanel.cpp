// The gradient panel rendered into an image and sampled where the bands must lie.

#include "GPanel.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QtTest>

namespace {

// Works on a widget that was never shown, since QWidget::render paints it straight into the image,
// children and background included.
QImage Render(TGPanel &Panel)
{
    QImage image(Panel.size(), QImage::Format_RGB32);
    // Magenta is not an expected colour in the tests, so a pixel the panel fails to paint cannot
    // pass for a correct one.
    image.fill(Qt::magenta);
    Panel.render(&image);
    return image;
}

QRgb Red(int Value)
{
    return qRgb(Value, 0, 0);
}

} // namespace

class tst_GPanel : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its _data slot by name and runs the test once per row, so the two
    // must be renamed together.
    void bands_data();
    void bands();
    void percentIsClamped_data();
    void percentIsClamped();
    void bevelsMoveTheArea();
};

void tst_GPanel::bands_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("horizontal");
    // The share of the length given to the first part. At 50 over 100 pixels it covers x 0 to 49
    // and ends at 255 * 49 div 50 = 249; the second part starts at x 50.
    QTest::addColumn<int>("percent");
    // Red sits in the low byte of these values: 0x000003 is expected as red 3.
    QTest::addColumn<int>("color1");
    QTest::addColumn<int>("color2");
    // Rows with 100 percent pass aqua here, a colour that must not show up because no second part
    // is left.
    QTest::addColumn<int>("color3");
    QTest::addColumn<bool>("active");
    // Runs parallel to colours: entry i of one belongs to entry i of the other, so both lists need
    // the same length.
    QTest::addColumn<QList<QPoint>>("points");
    QTest::addColumn<QList<QRgb>>("colours");

    // 255 steps over 100 pixels: one band per pixel, red 255 * x div 100.
    QTest::newRow("black to red over 100 pixels")
        << QSize(100, 6) << true << 100 << clBlack << clRed << clAqua << true
        << QList<QPoint>{{0, 0}, {1, 3}, {50, 5}, {98, 0}, {99, 0}}
        << QList<QRgb>{Red(0), Red(2), Red(127), Red(249), Red(252)};
    // 3 steps over 10 pixels: bands of 4, 2 of them full, and what is left.
    QTest::newRow("ten pixels, three steps")
        << QSize(10, 4) << true << 100 << clBlack << TColor(0x000003) << clAqua << true
        << QList<QPoint>{{0, 0}, {3, 0}, {4, 0}, {7, 0}, {8, 0}, {9, 3}}
        << QList<QRgb>{Red(0), Red(0), Red(1), Red(1), Red(3), Red(3)};
    // The bands follow y here: row 1 gives 255 * 1 div 100 = 2 and row 99 gives 252, whatever x
    // is.
    QTest::newRow("vertical") << QSize(6, 100) << false << 100 << clBlack << clRed << clAqua << true
                              << QList<QPoint>{{0, 0}, {5, 1}, {3, 99}}
                              << QList<QRgb>{Red(0), Red(2), Red(252)};
    // Half to white, half back to black: the second part starts at the split.
    QTest::newRow("split at 50 percent")
        << QSize(100, 4) << true << 50 << clBlack << clWhite << clBlack << true
        << QList<QPoint>{{0, 0}, {49, 0}, {50, 0}, {99, 0}}
        << QList<QRgb>{qRgb(0, 0, 0), qRgb(249, 249, 249), qRgb(255, 255, 255), qRgb(6, 6, 6)};
    // Falling components truncate towards zero as well.
    QTest::newRow("white to red after one pixel of black")
        << QSize(100, 4) << true << 1 << clBlack << clWhite << clRed << true
        << QList<QPoint>{{0, 0}, {1, 0}, {99, 0}}
        << QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(255, 4, 4)};
    QTest::newRow("equal colours leave the panel")
        << QSize(40, 10) << true << 100 << clWhite << clWhite << clAqua << true
        << QList<QPoint>{{20, 5}} << QList<QRgb>{qRgb(128, 128, 128)};
    // A system colour equals the value it stands for.
    QTest::newRow("system colour and its value")
        << QSize(40, 10) << true << 100 << clBtnFace
        << QColorToColor(QApplication::palette().color(QPalette::Button)) << clAqua << true
        << QList<QPoint>{{20, 5}} << QList<QRgb>{qRgb(128, 128, 128)};
    // The two end colours differ, so a gradient drawn by mistake would show; grey at both edges
    // proves that none was.
    QTest::newRow("inactive") << QSize(40, 10) << true << 100 << clBlack << clRed << clAqua << false
                              << QList<QPoint>{{0, 5}, {39, 5}}
                              << QList<QRgb>{qRgb(128, 128, 128), qRgb(128, 128, 128)};
}

void tst_GPanel::bands()
{
    QFETCH(QSize, size);
    QFETCH(bool, horizontal);
    QFETCH(int, percent);
    QFETCH(int, color1);
    QFETCH(int, color2);
    QFETCH(int, color3);
    QFETCH(bool, active);
    QFETCH(QList<QPoint>, points);
    QFETCH(QList<QRgb>, colours);
    TGPanel panel;
    panel.resize(size);
    // Grey 128 is what the rows expect wherever no gradient is drawn.
    panel.SetColor(clGray);
    // Without a bevel the gradient fills the whole widget, so the points in the rows count from
    // its corner.
    panel.SetBevelOuter(bvNone);
    panel.SetHorizontal(horizontal);
    panel.SetPercent(percent);
    panel.SetColor_1(color1);
    panel.SetColor_2(color2);
    panel.SetColor_3(color3);
    panel.SetActive(active);
    const QImage image = Render(panel);
    for (int i = 0; i < points.size(); ++i)
        QCOMPARE(QColor(image.pixel(points[i])), QColor(colours[i]));
}

void tst_GPanel::percentIsClamped_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("stored");
    QTest::newRow("0 acts as 1") << 0 << 1;
    QTest::newRow("-5 acts as 1") << -5 << 1;
    QTest::newRow("150 acts as 100") << 150 << 100;
}

void tst_GPanel::percentIsClamped()
{
    QFETCH(int, set);
    QFETCH(int, stored);
    // Three different colours make the position of the split visible in the image.
    const auto make = [](TGPanel &Panel, int Percent) {
        Panel.resize(120, 8);
        Panel.SetBevelOuter(bvNone);
        Panel.SetColor_1(clBlack);
        Panel.SetColor_2(clWhite);
        Panel.SetColor_3(clRed);
        Panel.SetPercent(Percent);
    };
    TGPanel clamped, plain;
    make(clamped, set);
    make(plain, stored);
    QCOMPARE(clamped.Percent(), stored);
    // The getter alone would not show that painting uses the clamped value, so the whole images
    // are compared too.
    QCOMPARE(Render(clamped), Render(plain));
}

void tst_GPanel::bevelsMoveTheArea()
{
    // An outer raised and an inner lowered bevel of 2 each: the gradient starts 4 pixels in.
    TGPanel panel;
    // Less 4 pixels on each side, the area is 100 by 12, x 4 to 103 and y 4 to 15, so the values
    // match the 100 pixel row of bands().
    panel.resize(108, 20);
    panel.SetBevelOuter(bvRaised);
    panel.SetBevelInner(bvLowered);
    panel.SetBevelWidth(2);
    // Percent, direction and Active keep their defaults, and the samples below rely on these
    // giving a full horizontal gradient.
    panel.SetColor_1(clBlack);
    panel.SetColor_2(clRed);
    const QImage image = Render(panel);
    const QPalette palette = panel.palette();
    // Raised is light on the left and dark on the right, lowered the reverse. From the left: outer
    // light at 0 and 1, inner dark at 2 and 3.
    QCOMPARE(image.pixel(1, 10), palette.color(QPalette::Light).rgb());
    QCOMPARE(image.pixel(3, 10), palette.color(QPalette::Dark).rgb());
    QCOMPARE(QColor(image.pixel(4, 10)), QColor(Red(0)));
    QCOMPARE(QColor(image.pixel(5, 4)), QColor(Red(2)));
    QCOMPARE(QColor(image.pixel(103, 15)), QColor(Red(252)));
    QCOMPARE(image.pixel(104, 10), palette.color(QPalette::Light).rgb());
    QCOMPARE(image.pixel(106, 10), palette.color(QPalette::Dark).rgb());
    // A bevel of neither kind leaves its room to the gradient.
    panel.SetBevelInner(bvSpace);
    // Only the outer bevel still takes room, so the first band moves from x 4 to x 2.
    QCOMPARE(QColor(Render(panel).pixel(2, 10)), QColor(Red(0)));
}

// Creates the QApplication before any slot runs, which the widgets and the palette lookup in
// bands_data() need.
QTEST_MAIN(tst_GPanel)
#include "tst_GPanel.moc"
