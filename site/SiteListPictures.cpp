/*
 * Paints the list's symbols and the banner with QPainter calls at run time. SiteListPicture
 * prepares a transparent 16 × 16 pixmap and hands its painter to Draw, which picks the shapes by
 * index; Relay and Handset hold the shapes that two indices share in different colours.
 * Coordinates are plain pixels of that small square, and later shapes cover earlier ones, so the
 * order of the calls is part of each picture. The banner takes its own path and shares only the
 * brand colour with the symbols. Both results are QPixmaps, so the QGuiApplication must exist
 * before either is asked for.
 */
#include "SiteListPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor Ink(0x30, 0x30, 0x40);
// Also the left end of the banner's gradient, under white text: a light value here would make that
// text unreadable.
const QColor Brand(0x49, 0x57, 0x78);

void Relay(QPainter &p, const QColor &Body)
{
    p.setPen(Ink);
    p.setBrush(Body);
    p.drawRect(2, 2, 11, 12);
    p.setBrush(QColor(0xC8, 0xF0, 0xC8));
    p.drawRect(4, 4, 7, 3);
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(5, 11), 1, 1);
    p.drawEllipse(QPoint(10, 11), 1, 1);
}

// The control points at y = 1 pull the upper curve only to y = 2 at its middle: (5 + 3·1 + 3·1 +
// 5) / 8.
void Handset(QPainter &p, const QColor &Colour)
{
    QPainterPath path;
    path.moveTo(2, 5);
    path.cubicTo(2, 1, 14, 1, 14, 5);
    path.lineTo(11, 7);
    path.lineTo(10, 5);
    path.cubicTo(8, 4, 8, 4, 6, 5);
    path.lineTo(5, 7);
    // Draws the last edge, from (5, 7) back to (2, 5); a fill closes by itself, an outline does
    // not.
    path.closeSubpath();
    p.setPen(Ink);
    p.setBrush(Colour);
    p.drawPath(path);
    p.drawRect(4, 9, 8, 5);
}

// Pen and brush carry over from one call to the next, so each case sets its own before drawing.
void Draw(QPainter &p, int Index)
{
    switch (Index) {
    case spSite: {
        p.setPen(Ink);
        p.setBrush(QColor(0xF0, 0xD8, 0xA0));
        p.drawRect(3, 7, 10, 7);
        p.setBrush(QColor(0xB0, 0x40, 0x30));
        p.drawPolygon(QPolygon({QPoint(1, 8), QPoint(8, 1), QPoint(15, 8)}));
        p.setBrush(QColor(0x60, 0x40, 0x20));
        p.drawRect(7, 10, 3, 4);
        break;
    }
    case spInterface:
        p.setPen(Ink);
        p.setBrush(QColor(0xA0, 0xA8, 0xB8));
        p.drawRoundedRect(1, 4, 14, 8, 2, 2);
        p.setBrush(QColor(0xF0, 0xC0, 0x40));
        // Four contacts, at x = 3, 6, 9 and 12.
        for (int x = 3; x < 14; x += 3)
            p.drawRect(x, 7, 1, 2);
        break;
    case spFunction:
        p.setPen(Ink);
        p.setBrush(QColor(0x30, 0xA0, 0x40));
        p.drawPolygon(QPolygon({QPoint(4, 2), QPoint(13, 8), QPoint(4, 14)}));
        break;
    case spFunctionOffline:
        p.setPen(Ink);
        p.setBrush(QColor(0xC0, 0x30, 0x30));
        p.drawEllipse(1, 1, 13, 13);
        p.fillRect(4, 7, 8, 2, Qt::white);
        break;
    case spOptions:
        p.setPen(QPen(Ink, 2));
        // Each line runs through the centre, so 0, 45, 90 and 135 degrees give eight spokes. Save
        // and restore keep the turns from adding up and leave the hub below in plain coordinates.
        for (int a = 0; a < 180; a += 45) {
            p.save();
            p.translate(8, 8);
            p.rotate(a);
            p.drawLine(-7, 0, 7, 0);
            p.restore();
        }
        p.setPen(Ink);
        p.setBrush(QColor(0xC0, 0xC0, 0xC8));
        p.drawEllipse(QPoint(8, 8), 4, 4);
        break;
    case spConfig:
        p.setPen(Ink);
        p.drawLine(4, 4, 12, 4);
        p.drawLine(4, 4, 8, 12);
        p.drawLine(12, 4, 8, 12);
        // The boxes come after the lines to cover their ends.
        p.setBrush(Brand);
        p.drawRect(1, 1, 5, 5);
        p.drawRect(10, 1, 5, 5);
        p.drawRect(5, 10, 5, 5);
        break;
    case spModemIdle:
        Handset(p, QColor(0xA0, 0xA0, 0xA0));
        break;
    case spModemConnected:
        Handset(p, QColor(0x30, 0xB0, 0x40));
        break;
    case spAutoExpand:
        p.setPen(Ink);
        p.setBrush(Qt::white);
        p.drawRect(1, 1, 8, 8);
        p.drawLine(3, 5, 7, 5);
        p.drawLine(5, 3, 5, 7);
        p.drawLine(5, 9, 5, 13);
        p.drawLine(5, 13, 14, 13);
        break;
    case spDevice:
        Relay(p, QColor(0x50, 0x70, 0xB0));
        break;
    case spDeviceOffline:
        Relay(p, QColor(0xA0, 0xA0, 0xA8));
        // Must follow Relay, which sets a pen of its own and would paint over the stroke.
        p.setPen(QPen(QColor(0xD0, 0x20, 0x20), 2));
        p.drawLine(1, 14, 14, 1);
        break;
    case spClose:
        p.setPen(Ink);
        p.setBrush(QColor(0xC0, 0x90, 0x60));
        p.drawRect(2, 1, 8, 14);
        p.setPen(QPen(QColor(0xC0, 0x30, 0x30), 2));
        p.drawLine(8, 8, 15, 8);
        p.drawLine(12, 5, 15, 8);
        p.drawLine(12, 11, 15, 8);
        break;
    case spWindows:
        p.setPen(Ink);
        p.setBrush(Qt::white);
        p.drawRect(1, 1, 9, 8);
        p.drawRect(5, 6, 9, 8);
        p.fillRect(6, 7, 8, 2, Brand);
        break;
    case spClock:
        p.setPen(Ink);
        p.setBrush(Qt::white);
        p.drawEllipse(1, 1, 13, 13);
        p.drawLine(8, 8, 8, 3);
        p.drawLine(8, 8, 11, 10);
        break;
    case spAbout:
        p.setPen(Ink);
        p.setBrush(QColor(0x30, 0x60, 0xC0));
        p.drawEllipse(1, 1, 13, 13);
        p.fillRect(7, 6, 2, 6, Qt::white);
        p.fillRect(7, 3, 2, 2, Qt::white);
        break;
    case spRecordings:
        p.setPen(QPen(QColor(0xC0, 0x30, 0x30), 1.5));
        p.drawPolyline(QPolygon({QPoint(0, 8), QPoint(3, 8), QPoint(5, 2), QPoint(8, 14),
                                 QPoint(10, 5), QPoint(12, 8), QPoint(15, 8)}));
        break;
    case spCustomize:
        p.setPen(Ink);
        p.setBrush(Ink);
        p.drawPolygon(QPolygon({QPoint(4, 6), QPoint(12, 6), QPoint(8, 11)}));
        break;
    case spEventLog:
        p.setPen(Ink);
        p.setBrush(Qt::white);
        p.drawRect(3, 1, 10, 14);
        for (int y = 4; y < 14; y += 3)
            p.drawLine(5, y, 11, y);
        break;
    default:
        break;
    }
}

} // namespace

QPixmap SiteListPicture(int Index)
{
    QPixmap picture(16, 16);
    // A new pixmap's content is undefined until filled; this also is all that an unknown index
    // returns.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    Draw(painter, Index);
    return picture;
}

QPixmap SiteListBanner(int Width, int Height)
{
    // At least one pixel each way: a painter cannot start on an empty pixmap.
    QPixmap banner(std::max(1, Width), std::max(1, Height));
    QPainter painter(&banner);
    QLinearGradient gradient(0, 0, banner.width(), 0);
    gradient.setColorAt(0, Brand);
    gradient.setColorAt(1, QColor(0xF0, 0xF0, 0xF0));
    painter.fillRect(banner.rect(), gradient);
    QFont font = painter.font();
    font.setBold(true);
    // Half the height, but not under 8: a height of 40 gives 20, a height of 10 gives 8 rather
    // than 5.
    font.setPixelSize(std::max(8, banner.height() / 2));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(banner.rect().adjusted(8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Orvix"));
    return banner;
}
