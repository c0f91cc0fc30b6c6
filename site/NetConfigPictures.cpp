#include "NetConfigPictures.h"

#include "SiteListPictures.h"
#include "desktop/IconTheme.h"

#include <QPainter>
#include <QPainterPath>

namespace {

const QColor Ink(0x30, 0x30, 0x40);
const QColor Paper(0xFF, 0xFF, 0xFF);
const QColor Blue(0x30, 0x60, 0xC0);
const QColor Green(0x30, 0xA0, 0x40);
const QColor Red(0xC0, 0x30, 0x30);

// What a picture drawn here shows.
enum TGlyph {
    gNone,
    gCross,    // close
    gDisk,     // save
    gUndo,     // undo
    gDelete,   // delete the chosen entry
    gClearAll, // delete everything
    gUp,
    gDown,
    gPrinter,
    gPreview,   // a page under a magnifier
    gPageSetup, // a page with its margins
    gExport,    // a page, arrow out
    gImport,    // a page, arrow in
    gAppend,    // a page with a plus
    gSort,
    gIdentify, // a question to a device and its answer
    gSend,     // a page to a device
    // The device list's own pictures, by their index, with a plus for a new entry of the kind.
    gList,
    gListNew,
};

// One row of the table. It holds plain pointers to literals so that the whole table can be a
// compile-time constant.
struct TCommandPicture {
    const char *Command;
    const char *ThemeName; // empty: the themes have no name for it
    TGlyph Glyph;
    // An index for SiteListPicture. Rows with another glyph carry -1, which Draw does not read for
    // them.
    int ListPicture; // for gList and gListNew
};

// Command must equal the action's object name letter for letter, or the command gets no theme name
// and a blank picture.
constexpr TCommandPicture Pictures[] = {
    {"ActionClose", "window-close", gCross, -1},
    {"ActionSave", "document-save", gDisk, -1},
    {"ActionBack", "edit-undo", gUndo, -1},
    {"ActionAtInterface", "", gList, spInterface},
    {"ActionAtDevice", "", gList, spDevice},
    {"ActionAtSite", "", gList, spSite},
    {"ActionWizard", "system-run", gList, spOptions},
    {"ActionNewInterface", "network-wired", gListNew, spInterface},
    {"ActionNewDevice", "list-add", gListNew, spDevice},
    // A site gathers devices as a folder gathers files.
    {"ActionNewSite", "folder-new", gListNew, spSite},
    {"ActionDelete", "edit-delete", gDelete, -1},
    {"ActionTestConnect", "network-transmit-receive", gIdentify, -1},
    {"ActionSort", "view-sort-ascending", gSort, -1},
    {"ActionPrintPreview", "document-print-preview", gPreview, -1},
    {"ActionPrint", "document-print", gPrinter, -1},
    {"ToolButtonPrint", "document-print", gPrinter, -1},
    {"ActionPrintSetup", "document-page-setup", gPageSetup, -1},
    {"ActionExport", "document-save-as", gExport, -1},
    {"ActionImport", "document-open", gImport, -1},
    {"ActionAppend", "insert-object", gAppend, -1},
    {"ActionHigherPriority", "go-up", gUp, -1},
    {"ActionLowerPriority", "go-down", gDown, -1},
    {"ActionClearAll", "edit-clear-all", gClearAll, -1},
    {"ActionSaveIdentification", "document-send", gSend, -1},
    {"ActionAutoConfig", "preferences-system", gList, spConfig},
    {"ActionAutoExpand", "", gList, spAutoExpand},
};

// Case-sensitive search from the top. The pointer leads into the constant table, so it stays valid
// for the whole run; null means an unknown command.
const TCommandPicture *Find(const QString &Command)
{
    for (const TCommandPicture &picture : Pictures)
        if (Command == QLatin1String(picture.Command))
            return &picture;
    return nullptr;
}

// With its one-pixel outline the page covers ten columns from Left, so 6 is the largest Left that
// keeps it inside the 16 pixels. The text lines fall at y 4, 7 and 10.
void Page(QPainter &p, int Left = 3)
{
    p.setPen(Ink);
    p.setBrush(Paper);
    p.drawRect(Left, 1, 9, 13);
    for (int y = 4; y < 12; y += 3)
        p.drawLine(Left + 2, y, Left + 7, y);
}

// The head is built from a unit vector along the shaft and one across it. From (8, 14) to (8, 2)
// these are (0, -1) and (1, 0), so the head runs (11, 5), (8, 2), (5, 5). The lower bound of 1
// keeps two equal points from dividing by zero.
void Arrow(QPainter &p, const QColor &Colour, QPointF From, QPointF To)
{
    p.setPen(QPen(Colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(From, To);
    const QPointF along = (To - From) / std::max(1.0, QLineF(From, To).length());
    const QPointF across(-along.y(), along.x());
    p.drawPolyline(QPolygonF({To - 3 * along + 3 * across, To, To - 3 * along - 3 * across}));
}

// A badge centred on (12, 12), in the lower right corner. It covers what is there, so it is drawn
// last.
void Plus(QPainter &p)
{
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Green);
    p.drawEllipse(QRectF(8.5, 8.5, 7, 7));
    p.setPen(QPen(Qt::white, 1.5));
    p.drawLine(QPointF(12, 10), QPointF(12, 14));
    p.drawLine(QPointF(10, 12), QPointF(14, 12));
}

void Cross(QPainter &p, const QColor &Colour, const QRectF &Box)
{
    p.setPen(QPen(Colour, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(Box.topLeft(), Box.bottomRight());
    p.drawLine(Box.topRight(), Box.bottomLeft());
}

// The order matters: the body is laid over the foot of the upper sheet, and the lower sheet over
// the body.
void Printer(QPainter &p)
{
    p.setPen(Ink);
    p.setBrush(Paper);
    p.drawRect(4, 1, 8, 5);
    p.setBrush(QColor(0xA0, 0xA8, 0xB8));
    p.drawRoundedRect(1, 6, 14, 6, 1, 1);
    p.setBrush(Paper);
    p.drawRect(4, 10, 8, 5);
}

// Works in the coordinates of a 16 by 16 picture. Pen and brush stay as the last helper left them,
// so a case that draws on its own sets both first.
void Draw(QPainter &p, const TCommandPicture &Picture)
{
    switch (Picture.Glyph) {
    case gCross:
        Cross(p, Red, QRectF(3, 3, 10, 10));
        break;
    case gDisk:
        p.setPen(Ink);
        p.setBrush(Blue);
        p.drawRoundedRect(1, 1, 14, 14, 1, 1);
        p.setBrush(Paper);
        p.drawRect(4, 1, 8, 5);
        p.setBrush(QColor(0xD0, 0xD0, 0xD8));
        p.drawRect(3, 9, 10, 6);
        break;
    case gUndo: {
        QPainterPath path;
        path.moveTo(4, 6);
        path.cubicTo(9, 2, 16, 6, 12, 13);
        p.setPen(QPen(Blue, 2, Qt::SolidLine, Qt::RoundCap));
        // Without this the open curve would be filled as if it were closed.
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setPen(Qt::NoPen);
        p.setBrush(Blue);
        p.drawPolygon(QPolygonF({QPointF(1, 6), QPointF(7, 2), QPointF(7, 10)}));
        break;
    }
    case gDelete:
        Page(p);
        Cross(p, Red, QRectF(7, 7, 7, 7));
        break;
    case gClearAll:
        Page(p, 1);
        Page(p, 5);
        Cross(p, Red, QRectF(7, 7, 7, 7));
        break;
    case gUp:
        Arrow(p, Green, QPointF(8, 14), QPointF(8, 2));
        break;
    case gDown:
        Arrow(p, Green, QPointF(8, 2), QPointF(8, 14));
        break;
    case gPrinter:
        Printer(p);
        break;
    case gPreview:
        Page(p, 1);
        p.setPen(QPen(Ink, 2));
        p.setBrush(QColor(0xD0, 0xE8, 0xFF));
        p.drawEllipse(QRectF(6.5, 5.5, 6, 6));
        p.drawLine(QPointF(12, 11), QPointF(15, 14));
        break;
    case gPageSetup:
        Page(p);
        p.setPen(QPen(Blue, 1, Qt::DashLine));
        // The page drawn before must show through the dashed frame.
        p.setBrush(Qt::NoBrush);
        p.drawRect(4, 2, 7, 11);
        break;
    case gExport:
        Page(p, 1);
        Arrow(p, Green, QPointF(7, 8), QPointF(15, 8));
        break;
    case gImport:
        Page(p, 6);
        Arrow(p, Green, QPointF(0, 8), QPointF(9, 8));
        break;
    case gAppend:
        Page(p, 1);
        Plus(p);
        break;
    case gSort:
        p.setPen(QPen(Ink, 2));
        // Three rows at y 3, 8 and 13, ending at x 5, 7 and 9.
        for (int i = 0; i < 3; ++i)
            p.drawLine(1, 3 + 5 * i, 5 + 2 * i, 3 + 5 * i);
        Arrow(p, Blue, QPointF(12, 2), QPointF(12, 14));
        break;
    case gIdentify:
        p.drawPixmap(0, 0, SiteListPicture(spDevice));
        p.setPen(QPen(Green, 1.5));
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, so both run from -60 to +60 degrees and open
        // to the right. Both rectangles are centred on (12, 4), with radii 3 and 5.
        p.drawArc(QRectF(9, 1, 6, 6), -60 * 16, 120 * 16);
        p.drawArc(QRectF(7, -1, 10, 10), -60 * 16, 120 * 16);
        break;
    case gSend:
        Page(p, 1);
        p.drawPixmap(QRect(7, 7, 9, 9), SiteListPicture(spDevice));
        break;
    case gList:
        p.drawPixmap(0, 0, SiteListPicture(Picture.ListPicture));
        break;
    case gListNew:
        p.drawPixmap(0, 0, SiteListPicture(Picture.ListPicture));
        Plus(p);
        break;
    case gNone:
        break;
    }
}

} // namespace

// Empty both for an unknown command and for one whose row has no theme name.
QString NetConfigIconName(const QString &CommandName)
{
    const TCommandPicture *picture = Find(CommandName);
    return picture ? QString::fromLatin1(picture->ThemeName) : QString();
}

QPixmap NetConfigOwnPicture(const QString &CommandName)
{
    QPixmap pixmap(16, 16);
    // A new pixmap's content is undefined, so it is cleared even when nothing is drawn on it.
    pixmap.fill(Qt::transparent);
    if (const TCommandPicture *picture = Find(CommandName)) {
        // The painter lives in this block so that it has ended before the pixmap is returned.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        Draw(painter, *picture);
    }
    return pixmap;
}

// The own picture is drawn in either case, because the theme lookup takes it as its fallback.
QIcon NetConfigCommandIcon(const QString &CommandName)
{
    const QIcon own(NetConfigOwnPicture(CommandName));
    const QString name = NetConfigIconName(CommandName);
    return name.isEmpty() ? own : ThemeIcon(name, own);
}
