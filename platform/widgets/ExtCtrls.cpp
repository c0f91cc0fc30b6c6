#include "widgets/ExtCtrls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>

TPanel::TPanel(QWidget *Parent) : QWidget(Parent)
{}

void TPanel::SetColor(TColor Value)
{
    FColor = Value;
    update();
}

void TPanel::SetBevelInner(TPanelBevel Value)
{
    FBevelInner = Value;
    update();
}

void TPanel::SetBevelOuter(TPanelBevel Value)
{
    FBevelOuter = Value;
    update();
}

void TPanel::SetBevelWidth(int Value)
{
    FBevelWidth = std::max(1, Value);
    update();
}

// Width rings of lines, each one pixel further in: the top and left edge in Top, the bottom
// and right edge in Bottom. Rect shrinks by Width on every side.
static void Frame3D(QPainter &Painter, QRect &Rect, const QColor &Top, const QColor &Bottom,
                    int Width)
{
    for (int i = 0; i < Width && Rect.width() > 0 && Rect.height() > 0; ++i) {
        Painter.fillRect(QRect(Rect.left(), Rect.top(), Rect.width(), 1), Top);
        Painter.fillRect(QRect(Rect.left(), Rect.top(), 1, Rect.height()), Top);
        Painter.fillRect(QRect(Rect.left(), Rect.bottom(), Rect.width(), 1), Bottom);
        Painter.fillRect(QRect(Rect.right(), Rect.top(), 1, Rect.height()), Bottom);
        Rect.adjust(1, 1, -1, -1);
    }
}

void TPanel::PaintPanel(QPainter &Painter)
{
    QRect rect = this->rect();
    Painter.fillRect(rect, ColorToQColor(FColor));
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    const auto bevel = [&](TPanelBevel Kind) {
        if (Kind == bvRaised)
            Frame3D(Painter, rect, light, dark, FBevelWidth);
        else if (Kind == bvLowered)
            Frame3D(Painter, rect, dark, light, FBevelWidth);
        else if (Kind == bvSpace)
            rect.adjust(FBevelWidth, FBevelWidth, -FBevelWidth, -FBevelWidth);
    };
    bevel(FBevelOuter);
    bevel(FBevelInner);
}

void TPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    PaintPanel(painter);
}

void TPanel::mousePressEvent(QMouseEvent *Event)
{
    // The panel takes the click itself; the control under it never sees it.
    FPressed = Event->button() == Qt::LeftButton;
    Event->accept();
}

void TPanel::mouseReleaseEvent(QMouseEvent *Event)
{
    // A click is a press and a release of the left button on the panel, as on every control.
    const bool click = FPressed && Event->button() == Qt::LeftButton &&
                       rect().contains(Event->position().toPoint());
    FPressed = false;
    Event->accept();
    if (click)
        emit Click();
}
