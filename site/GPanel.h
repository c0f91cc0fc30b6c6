#pragma once
// A panel with a colour gradient over its face: from Color_1 to Color_2 over the first Percent
// of its length, then on to Color_3, along the width (Horizontal) or the height. The gradient
// runs in bands of one colour each, as many as the colours have steps or the length has
// pixels, whichever is less.

#include "widgets/ExtCtrls.h"

class TGPanel : public TPanel {
    Q_OBJECT
public:
    explicit TGPanel(QWidget *Parent = nullptr);

    // Each set stores the value and repaints.
    bool Active() const { return FActive; }
    void SetActive(bool Value);
    TColor Color_1() const { return FColor_1; }
    void SetColor_1(TColor Value);
    TColor Color_2() const { return FColor_2; }
    void SetColor_2(TColor Value);
    TColor Color_3() const { return FColor_3; }
    void SetColor_3(TColor Value);
    bool Horizontal() const { return FHorizontal; }
    void SetHorizontal(bool Value);
    int Percent() const { return FPercent; }
    // Below 1 becomes 1, above 100 becomes 100.
    void SetPercent(int Value);

protected:
    void paintEvent(QPaintEvent *Event) override;

private:
    void PaintGradient(QPainter &Painter);
    // The part Part of the face from colour A to colour B along the gradient's direction.
    void PaintBands(QPainter &Painter, const QRect &Part, TColor A, TColor B);
    void FillBand(QPainter &Painter, const QRect &Part, int Start, int Length, QRgb Colour);

    bool FActive = true;
    TColor FColor_1 = clBtnFace;
    TColor FColor_2 = clWhite;
    TColor FColor_3 = clAqua;
    bool FHorizontal = true;
    int FPercent = 100;
};
