/*
 * Shows the pages of a print job in a single reusable window, drawing one page at a time. No
 * picture is kept: each repaint of the paper widget has the page object lay the page out again
 * onto a canvas that exists only for that paint. Navigation, colour and line width therefore just
 * change a value and ask for a repaint. Zoom is stored as widget pixels per hundred printer pixels
 * and turned into real size only for the user. While printing runs, painting of pages is held
 * back, because both work on the same page object.
 */
#include "PrintFormatPagePreview.h"

#include <QScopeGuard>

#include "PrintFormatPageDialog.h"
#include "PrintFormatPageUnit.h"
#include "desktop/ApplicationWindow.h"
#include "vcl/SysUtils.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>

namespace {

QString Tr(const char *Text)
{
    return QCoreApplication::translate("PrintFormatPagePreview", Text);
}

// The QPointer turns null when the form is deleted, so PrintPreviewFormFor then makes a new one
// instead of returning a dead pointer.
QPointer<TPrintPreviewForm> &PreviewFormSlot()
{
    static QPointer<TPrintPreviewForm> window;
    return window;
}

// Where a zoom is usable: a sheet of no size or one beyond what a widget and the raster
// engine can hold is neither.
constexpr double MinShownPercent = 10;
// Both limits are percentages of real size, as the zoom box shows them, not values of FZoom.
// SetZoom uses the lower one only in place of a zoom of zero or below.
constexpr double MaxShownPercent = 2000;

// A ShowMessage hook, when one is set, takes the place of the modal box, so nothing then waits for
// the user here.
void ShowText(QWidget *Parent, const QString &Text)
{
    if (PrintEngineDialogs().ShowMessage) {
        PrintEngineDialogs().ShowMessage(Text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, ApplicationTitle(), Text, QMessageBox::Ok, Parent);
    box.exec();
}

QScreen *ScreenUnderCursor()
{
    const QPoint pos = QCursor::pos();
    // No screen is found when the position lies outside all of them; the primary one then serves.
    if (QScreen *screen = QGuiApplication::screenAt(pos))
        return screen;
    return QGuiApplication::primaryScreen();
}

// The position (from 1) of the first character that does not belong to a whole number, or 0.
int FirstWrongChar(const QString &Text)
{
    // An empty text is wrong at position 1, "12a" at 3, and "-5" gives 0.
    if (Text.isEmpty())
        return 1;
    int i = 0;
    if (Text[0] == u'-' || Text[0] == u'+')
        i = 1;
    // A sign with no digits after it: for "-" the answer is 2, the place where a digit is wanted.
    if (i == Text.size())
        return i + 1;
    // isDigit also accepts the digits of other scripts, so everything beyond ASCII is refused
    // separately.
    for (; i < Text.size(); ++i)
        if (!Text[i].isDigit() || Text[i].unicode() > 127)
            return i + 1;
    return 0;
}

} // namespace

// Does not create the form: the result is null until PrintPreviewFormFor has made one, and again
// after the form is deleted.
TPrintPreviewForm *PrintPreviewForm()
{
    return PreviewFormSlot().data();
}

// Widgets can exist only under a QApplication, so without one the result is null and callers must
// check for it. An existing form is returned as it is.
TPrintPreviewForm *PrintPreviewFormFor(TPrintFormatPage *Page)
{
    TPrintPreviewForm *form = PreviewFormSlot().data();
    if (!form && qobject_cast<QApplication *>(QCoreApplication::instance())) {
        form = new TPrintPreviewForm(Page);
        PreviewFormSlot() = form;
    }
    return form;
}

// Without a form this does nothing. A refresh keeps the page shown as far as the count allows:
// page 7 of a job recounted to 3 pages becomes 3, and a count of 0 gives 1. Otherwise ShowPreview
// goes back to page 1 itself.
void TPrintFormatPage::Preview(bool Refresh)
{
    TPrintPreviewForm *form = PrintPreviewFormFor(this);
    if (!form)
        return;
    if (PreviewWindow() != form)
        SetPreviewWindow(form);
    // A recount may leave fewer pages than the one shown.
    if (Refresh)
        form->SetCurrentPage(std::clamp(form->CurrentPage(), 1, std::max(1, PageCount)));
    form->ShowPreview(Refresh);
}

TPagePaintBox::TPagePaintBox(TPrintPreviewForm *Form, QWidget *parent)
    : QWidget(parent), FForm(Form)
{
    // paintEvent fills the whole widget with white first, so a background fill by Qt would be
    // wasted.
    setAutoFillBackground(false);
}

void TPagePaintBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // The print dialog runs its own event loop, so paint events arrive in the middle of Print.
    // Rendering then would change the page object's state under the running job; the sheet stays
    // white instead.
    if (!FForm->FPrinting)
        FForm->PaintPage(painter);
}

void TPagePaintBox::mousePressEvent(QMouseEvent *event)
{
    // Global coordinates, because scrolling moves this widget under the mouse and its local
    // positions would shift with it.
    FForm->FLastPos = event->globalPosition().toPoint();
    // With the timer invalid, the first move of a new drag is never held back.
    FForm->FDragThrottle.invalidate();
    setCursor(Qt::OpenHandCursor);
}

void TPagePaintBox::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // Moves closer together than this are merged into the next one: scrolling a large
    // sheet repaints it, and the mouse reports far more often than that is useful.
    QElapsedTimer &throttle = FForm->FDragThrottle;
    // FLastPos stays untouched on a skipped move, so no distance is lost: skipped moves of 3 and 4
    // pixels followed by one of 5 scroll by 12.
    if (throttle.isValid() && throttle.elapsed() < 10)
        return;
    throttle.start();
    const QPoint pos = event->globalPosition().toPoint();
    const QPoint delta = pos - FForm->FLastPos;
    // Subtracting makes the sheet follow the hand: a drag 20 pixels to the right lowers the scroll
    // value by 20. The scroll bar itself keeps the value within its range.
    if (delta.x() != 0)
        FForm->ScrollBox->horizontalScrollBar()->setValue(
            FForm->ScrollBox->horizontalScrollBar()->value() - delta.x());
    if (delta.y() != 0)
        FForm->ScrollBox->verticalScrollBar()->setValue(
            FForm->ScrollBox->verticalScrollBar()->value() - delta.y());
    FForm->FLastPos = pos;
}

void TPagePaintBox::mouseReleaseEvent(QMouseEvent *)
{
    unsetCursor();
}

// The automatic width gives four bars at heights 2, 6, 10 and 14, which are 1, 1, 2 and 2 pixels
// thick; any other width gives one bar.
QIcon TPrintPreviewForm::LineIcon(int LineWidth)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    if (LineWidth == 0) {
        // Automatic: the widths side by side.
        for (int i = 0; i < 4; ++i)
            painter.fillRect(2, 2 + i * 4, 12, i / 2 + 1, Qt::black);
    } else {
        // Thickness grows in odd steps so that the bar stays centred on row 8: width 1 gives 1
        // pixel, 3 gives 5, and 5 gives 9, filling rows 4 to 12. Larger widths stay at 9.
        const int height = std::min(9, LineWidth * 2 - 1);
        painter.fillRect(1, 8 - height / 2, 14, height, Qt::black);
    }
    return QIcon(pixmap);
}

namespace {

enum TToolPicture {
    tpClose,
    tpPrint,
    tpSetup,
    tpFullPage,
    tpPageWidth,
    tpColor,
    tpFirst,
    tpPrev,
    tpNext,
    tpLast
};

// A sheet of paper with its corner folded, in the rectangle given.
void DrawSheet(QPainter &Painter, const QRectF &Sheet)
{
    // The fold takes a third of the width, measured both across and down from the top right
    // corner. The outline cuts that corner off and the polyline adds the flap.
    const qreal fold = Sheet.width() / 3;
    QPolygonF outline;
    outline << Sheet.topLeft() << QPointF(Sheet.right() - fold, Sheet.top())
            << QPointF(Sheet.right(), Sheet.top() + fold) << Sheet.bottomRight()
            << Sheet.bottomLeft();
    Painter.setPen(QPen(QColor(60, 60, 60), 1));
    Painter.setBrush(Qt::white);
    Painter.drawPolygon(outline);
    Painter.drawPolyline(QPolygonF{QPointF(Sheet.right() - fold, Sheet.top()),
                                   QPointF(Sheet.right() - fold, Sheet.top() + fold),
                                   QPointF(Sheet.right(), Sheet.top() + fold)});
}

// A triangle pointing left (Direction -1) or right (+1) with its tip at X.
void DrawArrow(QPainter &Painter, qreal X, int Direction)
{
    // Pen and brush stay changed after the call, so a caller must set its own before drawing
    // further outlined shapes.
    Painter.setPen(Qt::NoPen);
    Painter.setBrush(QColor(30, 90, 170));
    // The base lies 6 pixels behind the tip: a tip at 5 pointing left has its base at 11, and a
    // tip at 11 pointing right has it at 5.
    Painter.drawPolygon(
        QPolygonF{QPointF(X, 8), QPointF(X - Direction * 6, 3), QPointF(X - Direction * 6, 13)});
}

// The tool bar's pictures, drawn here: the buttons keep their texts as tooltips.
QIcon ToolPicture(TToolPicture Picture)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    // With antialiasing a line one pixel wide is sharp only when it runs through pixel centres,
    // which the coordinates ending in .5 give.
    p.setRenderHint(QPainter::Antialiasing);
    const QColor blue(30, 90, 170);
    switch (Picture) {
    case tpClose:
        p.setPen(QPen(QColor(190, 30, 30), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
        break;
    case tpPrint:
        // Shapes are painted back to front: the sheet coming out below starts at 10.5 and covers
        // part of the body, which reaches down to 12.5.
        DrawSheet(p, QRectF(4.5, 0.5, 7, 6));
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(QColor(150, 150, 160));
        p.drawRoundedRect(QRectF(0.5, 6.5, 15, 6), 1.5, 1.5);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(3.5, 10.5, 9, 5));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 170, 40));
        p.drawEllipse(QRectF(12, 8, 2, 2));
        break;
    case tpSetup:
        DrawSheet(p, QRectF(1.5, 0.5, 10, 14));
        p.setPen(QPen(QColor(120, 120, 120), 1));
        for (int y = 5; y <= 11; y += 3)
            p.drawLine(QPointF(3.5, y + 0.5), QPointF(9.5, y + 0.5));
        p.setPen(QPen(QColor(60, 60, 60), 1));
        p.setBrush(QColor(230, 170, 30));
        p.drawEllipse(QRectF(8.5, 8.5, 7, 7));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(10.8, 10.8, 2.4, 2.4));
        break;
    case tpFullPage:
        DrawSheet(p, QRectF(3.5, 0.5, 9, 15));
        p.setPen(QPen(blue, 1.5));
        p.drawLine(QPointF(8, 3.5), QPointF(8, 12.5));
        p.drawLine(QPointF(6, 5.5), QPointF(8, 3.5));
        p.drawLine(QPointF(10, 5.5), QPointF(8, 3.5));
        p.drawLine(QPointF(6, 10.5), QPointF(8, 12.5));
        p.drawLine(QPointF(10, 10.5), QPointF(8, 12.5));
        break;
    case tpPageWidth:
        DrawSheet(p, QRectF(0.5, 2.5, 15, 11));
        p.setPen(QPen(blue, 1.5));
        p.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
        p.drawLine(QPointF(4.5, 6), QPointF(2.5, 8));
        p.drawLine(QPointF(4.5, 10), QPointF(2.5, 8));
        p.drawLine(QPointF(11.5, 6), QPointF(13.5, 8));
        p.drawLine(QPointF(11.5, 10), QPointF(13.5, 8));
        break;
    case tpColor:
        p.setPen(QPen(QColor(60, 60, 60), 0.5));
        p.setBrush(QColor(220, 40, 40));
        p.drawEllipse(QRectF(1, 1, 9, 9));
        p.setBrush(QColor(40, 170, 40));
        p.drawEllipse(QRectF(6, 1, 9, 9));
        p.setBrush(QColor(40, 80, 220));
        p.drawEllipse(QRectF(3.5, 6, 9, 9));
        break;
    case tpFirst:
        // The bar takes columns 2 to 4 and the arrows 5 to 11 and 10 to 16, so the picture just
        // fits its 16 pixels. The picture for the last page mirrors it.
        p.fillRect(QRectF(2, 3, 2, 10), blue);
        DrawArrow(p, 5, -1);
        DrawArrow(p, 10, -1);
        break;
    case tpPrev:
        DrawArrow(p, 5, -1);
        break;
    case tpNext:
        DrawArrow(p, 11, 1);
        break;
    case tpLast:
        DrawArrow(p, 6, 1);
        DrawArrow(p, 11, 1);
        p.fillRect(QRectF(12, 3, 2, 10), blue);
        break;
    }
    return QIcon(pixmap);
}

} // namespace

// Builds the actions first, since the context menu and the tool bar share them, then the sheet and
// the bars, and lays the sheet out at the end. The page object must outlive the form, which uses
// it up to its destructor.
TPrintPreviewForm::TPrintPreviewForm(TPrintFormatPage *Page, QWidget *parent)
    : TqxBaseForm(parent), FPage(Page)
{
    FPage->SetPreviewWindow(this);
    auto action = [this](const char *Caption, const char *Hint, auto Slot) {
        auto *a = new QAction(Tr(Caption), this);
        a->setToolTip(Tr(Hint));
        a->setStatusTip(Tr(Hint));
        // An action given nullptr has nothing to connect, and a plain if would not compile,
        // because connect would still be instantiated with a null slot.
        if constexpr (!std::is_same_v<decltype(Slot), std::nullptr_t>)
            connect(a, &QAction::triggered, this, Slot);
        return a;
    };
    CloseAction = action("Zamknij", "Zamknij okno podglądu wydruku", [this] { close(); });
    PrintAction = action("Drukuj ...", "Drukuj dokument", [this] { PrintFromPreview(); });
    SetupAction = action("Ustawienia wydruku ...", "Zmień ustawienia wydruku",
                         [this] { PageSetup(); });
    ActionFullPage = action("Cała strona", "Podgląd całej strony", [this] { ZoomFullPage(); });
    ActionWidthPage = action("Szerokość strony", "Powiekszenie do szerokości strony",
                             [this] { ZoomPageWidth(); });
    ActionZoom = action("Powiększenie", "Powiększenie 50%", nullptr);
    ColorAction = action("Druk kolorowy", "Drukuj w kolorze", [this] { ToggleColor(); });
    ColorAction->setCheckable(true);
    FirstAction = action("Pierwsza strona", "Pierwsza strona", [this] { GoFirst(); });
    PrevAction = action("Poprzednia strona", "Poprzednia strona", [this] { GoPrev(); });
    NextAction = action("Następna strona", "Następna strona", [this] { GoNext(); });
    LastAction = action("Ostatnia strona", "Ostatnia strona", [this] { GoLast(); });
    // Pictures in place of the texts keep the whole tool bar, the page field and the
    // buttons after it, on a screen 1024 pixels wide.
    const std::pair<QAction *, TToolPicture> pictures[] = {
        {CloseAction, tpClose},       {PrintAction, tpPrint},         {SetupAction, tpSetup},
        {ActionFullPage, tpFullPage}, {ActionWidthPage, tpPageWidth}, {ColorAction, tpColor},
        {FirstAction, tpFirst},       {PrevAction, tpPrev},           {NextAction, tpNext},
        {LastAction, tpLast}};
    for (const auto &[a, picture] : pictures)
        a->setIcon(ToolPicture(picture));


    // LayoutSheet sizes the sheet by the zoom; a resizable scroll area would stretch it to the
    // viewport instead.
    ScrollBox = new QScrollArea(this);
    ScrollBox->setWidgetResizable(false);
    ScrollBox->setBackgroundRole(QPalette::Dark);
    ScrollBox->horizontalScrollBar()->setSingleStep(25);
    ScrollBox->setContextMenuPolicy(Qt::CustomContextMenu);
    auto *sheet = new QWidget;
    // Made before PagePanel because later siblings lie on top: the page must cover its shadow
    // except for the strip at the right and bottom.
    pShadow = new QWidget(sheet);
    pShadow->setAutoFillBackground(true);
    QPalette shadow = pShadow->palette();
    shadow.setColor(QPalette::Window, Qt::black);
    pShadow->setPalette(shadow);
    PagePanel = new QWidget(sheet);
    PagePaintBox = new TPagePaintBox(this, PagePanel);
    // The scroll area takes ownership of the sheet here, and with it of the shadow, the panel and
    // the paint box.
    ScrollBox->setWidget(sheet);
    // Wheel events arrive at the viewport and not at the scroll area, so eventFilter has to watch
    // the viewport.
    ScrollBox->viewport()->installEventFilter(this);
    setCentralWidget(ScrollBox);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->addActions({CloseAction, PrintAction, ActionFullPage, ActionWidthPage,
                            ActionZoom, FirstAction, PrevAction, NextAction, LastAction,
                            ColorAction, SetupAction});
    connect(ScrollBox, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &Pos) { PopupMenu1->popup(ScrollBox->mapToGlobal(Pos)); });

    ToolBar2 = addToolBar(QStringLiteral("ToolBar2"));
    ToolBar2->setMovable(false);
    ToolBar2->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar2->addAction(CloseAction);
    ToolBar2->addAction(PrintAction);
    ToolBar2->addAction(SetupAction);
    ToolBar2->addAction(ActionFullPage);
    ToolBar2->addAction(ActionWidthPage);
    // ApplyZoomText finds the two entries in words by their place from the end: the full page must
    // stay last and the page width next to last.
    cbPercent = new TRefillComboBox([] {
        QStringList list;
        for (const char *item : {"500%", "200%", "150%", "100%", "75%", "50%", "25%", "10%",
                                 "Szerokość strony", "Cała strona"})
            list << Tr(item);
        return list;
    });
    cbPercent->setMaxVisibleItems(12);
    cbPercent->setMinimumContentsLength(14);
    ToolBar2->addWidget(cbPercent);
    connect(cbPercent, &QComboBox::activated, this,
            [this](int Index) { ApplyZoomText(cbPercent->itemText(Index)); });
    connect(cbPercent->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        ApplyZoomText(cbPercent->currentText());
        cbPercent->setFocus();
    });
    ToolBar2->addAction(ColorAction);
    tbLine = new QToolButton;
    tbLine->setToolTip(Tr("Wybierz grubość linii rysunku"));
    tbLine->setPopupMode(QToolButton::InstantPopup);
    pmLine = new QMenu(tbLine);
    LineGroup = new QActionGroup(pmLine);
    LineGroup->setExclusive(true);
    const std::pair<const char *, int> lines[] = {{"Automatycznie", 0}, {nullptr, -1},
                                                  {"Włosowa", 1},       {"Cieńka", 2},
                                                  {"Średnia", 3},       {"Gruba", 4},
                                                  {"Bardzo gruba", 5}};
    for (const auto &[caption, tag] : lines) {
        if (!caption) {
            // An action without data reads as 0, the number of the automatic width. The -1 keeps
            // the separator out when the check marks are set.
            pmLine->addSeparator()->setData(tag);
            continue;
        }
        QAction *item = pmLine->addAction(Tr(caption));
        item->setCheckable(true);
        item->setData(tag);
        LineGroup->addAction(item);
        // The number is copied into the slot, which runs long after the loop and its array are
        // gone.
        connect(item, &QAction::triggered, this, [this, width = tag] { SetLineWidth(width); });
    }
    // The marks are taken from the page object at each opening, so a width changed elsewhere is
    // shown correctly too.
    connect(pmLine, &QMenu::aboutToShow, this, [this] {
        for (QAction *item : pmLine->actions())
            if (item->data().toInt() >= 0)
                item->setChecked(item->data().toInt() == FPage->LineWidth);
    });
    tbLine->setMenu(pmLine);
    ToolBar2->addWidget(tbLine);
    ToolBar2->addAction(FirstAction);
    ToolBar2->addAction(PrevAction);
    edPage = new QLineEdit;
    edPage->setReadOnly(true);
    edPage->setFocusPolicy(Qt::NoFocus);
    edPage->setMaximumWidth(130);
    ToolBar2->addWidget(edPage);
    ToolBar2->addAction(NextAction);
    ToolBar2->addAction(LastAction);

    // Must come before LayoutSheet, which reads it. A value of 100 means one screen pixel per
    // printer pixel: with a 600 dpi printer and a 96 dpi screen the box shows 625%. ShowPreview
    // later fits the page width.
    FZoom = 100;
    LayoutSheet();
}

double TPrintPreviewForm::PrinterDpi() const
{
    // The fixed value keeps the zoom conversions, which divide by this number, working when there
    // is no printer.
    return FPage->Printer() ? FPage->Printer()->logicalDpiX() : 600;
}

double TPrintPreviewForm::ScreenDpi() const
{
    return logicalDpiX();
}

// The whole sheet, margins included, in the printer's own pixels. Without a printer the size is
// zero, which the zoom methods check before dividing.
QSize TPrintPreviewForm::PaperPixels() const
{
    if (!FPage->Printer())
        return QSize(0, 0);
    return FPage->Printer()->paperRect(QPrinter::DevicePixel).size().toSize();
}

QString TPrintPreviewForm::ZoomText() const
{
    // Converts FZoom to real size: 16 with a 600 dpi printer and a 96 dpi screen gives 100%. The
    // format pads to three places, hence the trimming.
    return QString::asprintf("%3.0f%%", FZoom * PrinterDpi() / ScreenDpi()).trimmed();
}

// Takes a value in FZoom's units but limits it by the percentage shown. At 600 and 96 dpi a Value
// of 800 would show 5000%, is cut to 2000% and stored as 320.
void TPrintPreviewForm::SetZoom(double Value)
{
    const double toShown = PrinterDpi() / ScreenDpi();
    double shown = Value * toShown;
    // Written as a negation so that a value that is not a number is caught along with zero and
    // negative ones.
    if (!(shown > 0))
        shown = MinShownPercent;
    else if (shown > MaxShownPercent)
        shown = MaxShownPercent;
    // An unlimited value is stored exactly as given, since multiplying and dividing again could
    // change its last digits.
    FZoom = shown == Value * toShown ? Value : shown / toShown;
    LayoutSheet();
}

void TPrintPreviewForm::ZoomPageWidth()
{
    const int width = PaperPixels().width();
    // The 50 pixels cover the 21 that LayoutSheet adds around the page and leave some spare. A box
    // 1042 wide and paper of 4960 printer pixels give 992 * 100 / 4960 = 20. A box narrower than
    // 50 gives a negative value, which SetZoom replaces.
    SetZoom(width > 0 ? (ScrollBox->width() - 50) * 100.0 / width : 0);
}

void TPrintPreviewForm::ZoomFullPage()
{
    const int height = PaperPixels().height();
    // Only the height is fitted, so a sheet wider than the box has to be scrolled sideways.
    SetZoom(height > 0 ? (ScrollBox->height() - 50) * 100.0 / height : 0);
}

void TPrintPreviewForm::ApplyZoomText(const QString &Text)
{
    const int count = cbPercent->count();
    const QString fullPage = Tr("Cała strona"), pageWidth = Tr("Szerokość strony");
    // Compared with the entry itself; the translated name serves only when the list is empty.
    if (Text == (count > 0 ? cbPercent->itemText(count - 1) : fullPage)) {
        ZoomFullPage();
        return;
    }
    if (Text == (count > 1 ? cbPercent->itemText(count - 2) : pageWidth)) {
        ZoomPageWidth();
        return;
    }
    QString number = Text;
    number.remove(u'%');
    if (const int wrong = FirstWrongChar(number)) {
        ShowText(this, Tr("Niewłaściwy znak na pozycji %1").arg(wrong));
        // Puts the zoom in force back in place of the rejected text.
        cbPercent->setEditText(ZoomText());
        return;
    }
    // Any number of digits: what does not fit is simply too big.
    bool ok = false;
    double shown = number.toLongLong(&ok);
    // Only digits are left at this point, so a failure means overflow. A huge negative number
    // becomes 0 and ends at the lower limit; a huge positive one becomes 2001 and is cut to 2000.
    if (!ok)
        shown = number.startsWith(u'-') ? 0 : MaxShownPercent + 1;
    // From real size back to FZoom's units: 100 with a 96 dpi screen and a 600 dpi printer gives
    // 16.
    SetZoom(shown * ScreenDpi() / PrinterDpi());
}

// The single place where FZoom becomes geometry. It also rewrites the zoom box, so a limited value
// shows as what was really applied, and returns the view to the top left corner.
void TPrintPreviewForm::LayoutSheet()
{
    cbPercent->setEditText(ZoomText());
    const QSize paper = PaperPixels();
    const int width = int(std::lround(paper.width() * FZoom / 100));
    const int height = int(std::lround(paper.height() * FZoom / 100));
    PagePanel->setGeometry(8, 8, width, height);
    PagePaintBox->setGeometry(0, 0, width, height);
    // Five pixels further right and down than the page at 8. The shadow ends at width + 13, so the
    // 21 added to the sheet below leave a margin of 8 on the far sides as well.
    pShadow->setGeometry(13, 13, width, height);
    ScrollBox->widget()->resize(width + 21, height + 21);
    ScrollBox->horizontalScrollBar()->setValue(0);
    ScrollBox->verticalScrollBar()->setValue(0);
}

void TPrintPreviewForm::UpdateNavigation()
{
    // setChecked does not emit triggered, so this cannot start ToggleColor and save the format
    // again.
    ColorAction->setChecked(!FPage->BlackAndWhite);
    tbLine->setIcon(LineIcon(std::min<int>(FPage->LineWidth, 5)));
    FirstAction->setEnabled(FCurrentPage > 1);
    PrevAction->setEnabled(FCurrentPage > 1);
    NextAction->setEnabled(FCurrentPage < FPage->PageCount);
    LastAction->setEnabled(FCurrentPage < FPage->PageCount);
    edPage->setText(Tr("Strona %1 z %2").arg(FCurrentPage).arg(FPage->PageCount));
}

void TPrintPreviewForm::ShowPage()
{
    UpdateNavigation();
    // Only schedules the paint: several changes in a row are drawn once, and errors of the drawing
    // appear in PaintPage, not here.
    PagePaintBox->update();
}

// The page is told to forget this window only if it still points to it; another window set
// meanwhile stays.
TPrintPreviewForm::~TPrintPreviewForm()
{
    if (FPage->PreviewWindow() == this)
        FPage->SetPreviewWindow(nullptr);
}

TCanvas &TPrintPreviewForm::GetPageCanvas()
{
    // During PaintPage this is the canvas on the widget, at other times the one for measuring. The
    // first is local to PaintPage, so the reference must not be kept beyond the paint.
    return FPaintCanvas ? *FPaintCanvas : FPage->PageDevice().MeasureCanvas();
}

void TPrintPreviewForm::PaintPage(QPainter &painter)
{
    UpdateNavigation();
    TPainterCanvas canvas(&painter, true);
    FPaintCanvas = &canvas;
    // Runs before canvas is destroyed, also after an exception, so GetPageCanvas cannot return a
    // dangling canvas.
    const auto done = qScopeGuard([this] { FPaintCanvas = nullptr; });
    // Half a page would pass for the page: a failed one leaves the sheet white.
    const auto blank = [&painter, this] {
        // A page that failed midway can leave its scaling and clipping set, and the white would
        // then miss part of the sheet.
        painter.resetTransform();
        painter.setClipping(false);
        painter.fillRect(PagePaintBox->rect(), Qt::white);
    };
    // Exceptions must not pass through Qt's event handling, so they end here. An abort is silent,
    // while other errors are reported.
    try {
        FPage->RenderPage();
        // A page drawn without error allows the next failure to be reported again.
        FRenderFailed = false;
    } catch (const EAbort &) {
        blank();
    } catch (const std::exception &e) {
        blank();
        ReportRenderError(QString::fromUtf8(e.what()));
    }
}

void TPrintPreviewForm::ReportRenderError(const QString &Text)
{
    // A failing page fails at each repaint, and closing the message causes one, so without this
    // flag the messages would not end.
    if (FRenderFailed)
        return;
    FRenderFailed = true;
    // Not from inside the paint: a message box there would paint again.
    QTimer::singleShot(0, this, [this, Text] { ShowText(this, Text); });
}

void TPrintPreviewForm::GoFirst()
{
    FCurrentPage = 1;
    ShowPage();
}

void TPrintPreviewForm::GoPrev()
{
    // The keyboard reaches this method even when the action is disabled, so the limit is checked
    // here as well.
    if (FCurrentPage >= 2)
        --FCurrentPage;
    ShowPage();
}

void TPrintPreviewForm::GoNext()
{
    if (FCurrentPage < FPage->PageCount)
        ++FCurrentPage;
    ShowPage();
}

void TPrintPreviewForm::GoLast()
{
    // Page 1 remains the current one even when the count is 0.
    FCurrentPage = std::max(1, FPage->PageCount);
    ShowPage();
}

// Print returns true once its dialog was accepted and the job went through; the preview then
// hides. After a cancel, an abort or an error it stays open and the sheet is drawn again.
void TPrintPreviewForm::PrintFromPreview()
{
    bool confirmed = false;
    FPrinting = true;
    try {
        confirmed = FPage->Print();
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
        // Cleared before the message, whose event loop would otherwise repaint an empty white
        // sheet.
        FPrinting = false;
        ShowText(this, QString::fromUtf8(e.what()));
    }
    // Cleared on every way out: while it is set nothing paints.
    FPrinting = false;
    if (confirmed)
        hide();
    else
        ShowPage();
}

void TPrintPreviewForm::PageSetup()
{
    try {
        ShowFormatPageDialog(11);
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
        ShowText(this, QString::fromUtf8(e.what()));
    }
}

void TPrintPreviewForm::ToggleColor()
{
    // Qt switches a checkable action before it emits triggered, so isChecked already gives the new
    // state.
    FPage->BlackAndWhite = !ColorAction->isChecked();
    ShowPage();
    try {
        // Saved after the change has taken effect: when saving fails, the message appears but the
        // new setting stays in use.
        FPage->SaveFormat();
    } catch (const std::exception &e) {
        ShowText(this, QString::fromUtf8(e.what()));
    }
}

void TPrintPreviewForm::SetLineWidth(int Value)
{
    // Limited before the conversion to 8 bits, which would otherwise turn -1 into 255.
    FPage->LineWidth = std::uint8_t(std::clamp(Value, 0, 5));
    ShowPage();
    try {
        FPage->SaveFormat();
    } catch (const std::exception &e) {
        ShowText(this, QString::fromUtf8(e.what()));
    }
}

void TPrintPreviewForm::ShowPreview(bool Refresh)
{
    SetCaption(FPage->Title + Tr(" (podgląd wydruku)"));
    // Called for its side effect: it creates the native window, without which windowHandle below
    // would be null before the first show.
    winId();
    // The whole window on the work area, its frame too.
    if (QScreen *screen = ScreenUnderCursor())
        SetWindowBounds(this, screen->availableGeometry());
    if (Refresh) {
        UpdateNavigation();
        // At once: the caller reads the state the drawing leaves.
        PagePaintBox->repaint();
        return;
    }
    // If the window was visible, this also runs hideEvent, which switches the page's preview mode
    // off before the new start.
    hide();
    FCurrentPage = 1;
    // A new preview may report an error again, even if the last one ended in a failure.
    FRenderFailed = false;
    // The modal window that asked for the preview must not block it.
    if (QWindow *window = windowHandle()) {
        QWidget *modal = QApplication::activeModalWidget();
        // Null when no other modal window is open, which also drops the parent left from an
        // earlier preview.
        window->setTransientParent(modal && modal != this ? modal->windowHandle() : nullptr);
    }
    show();
    // Only after show, when the scroll area has its final size to fit the page to.
    ZoomPageWidth();
    ShowPage();
}

void TPrintPreviewForm::FormClose(QObject *Sender, TCloseAction &Action)
{
    TqxBaseForm::FormClose(Sender, Action);
    // Set after the base class so that its choice does not win: closing keeps the form alive, and
    // the next preview uses it again.
    Action = caHide;
}

// A key handled here is set to 0 so that nothing further acts on it; without that the page keys
// could also scroll the sheet.
void TPrintPreviewForm::FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift)
{
    switch (Key) {
    case Qt::Key_Escape:
        Key = 0;
        close();
        return;
    case Qt::Key_PageUp:
        Key = 0;
        GoPrev();
        return;
    case Qt::Key_PageDown:
        Key = 0;
        GoNext();
        return;
    default:
        TqxBaseForm::FormKeyDown(Sender, Key, Shift);
    }
}

void TPrintPreviewForm::hideEvent(QHideEvent *event)
{
    TqxBaseForm::hideEvent(event);
    // Placed here because closing, hiding after a print and the restart in ShowPreview all pass
    // through this event.
    FPage->SetPreviewMode(false);
}

bool TPrintPreviewForm::eventFilter(QObject *watched, QEvent *event)
{
    if (ScrollBox && event->type() == QEvent::Wheel && watched == ScrollBox->viewport()) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        QScrollBar *bar = ScrollBox->verticalScrollBar();
        const int delta = wheel->angleDelta().y();
        // One step per event, whatever the size of the turn: a delta of 120 and one of 240 move
        // the same distance. A positive delta scrolls up.
        if (delta != 0)
            bar->setValue(bar->value() + (delta > 0 ? -1 : 1) * bar->singleStep());
        // Consumed even without a vertical turn; passed on, the event would make the scroll area
        // scroll a second time by its own rules.
        return true;
    }
    return TqxBaseForm::eventFilter(watched, event);
}
