#pragma once
// The class library's panel: an area of one colour framed by an outer and an inner bevel, each
// raised, lowered or none and BevelWidth pixels wide. A click on the panel itself (not on a
// control on it) is its Click.

#include "vcl/Graphics.h"

#include <QWidget>

class QPainter;

enum TPanelBevel { bvNone, bvLowered, bvRaised, bvSpace };

class TPanel : public QWidget {
    Q_OBJECT
public:
    explicit TPanel(QWidget *Parent = nullptr);

    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    TPanelBevel BevelInner() const { return FBevelInner; }
    void SetBevelInner(TPanelBevel Value);
    TPanelBevel BevelOuter() const { return FBevelOuter; }
    void SetBevelOuter(TPanelBevel Value);
    int BevelWidth() const { return FBevelWidth; }
    // At least 1.
    void SetBevelWidth(int Value);

signals:
    void Click();

protected:
    void paintEvent(QPaintEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;
    // The colour, then the outer and the inner bevel.
    void PaintPanel(QPainter &Painter);

private:
    TColor FColor = clBtnFace;
    TPanelBevel FBevelInner = bvNone;
    TPanelBevel FBevelOuter = bvRaised;
    int FBevelWidth = 1;
    bool FPressed = false;
};
