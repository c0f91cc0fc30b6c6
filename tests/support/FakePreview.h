#pragma once
// The preview window as the print engine sees it: a page, a zoom, and the painter's canvas
// while a page is painted (the measuring canvas of its engine's printer otherwise).

#include "printing/PrintFormatPageUnit.h"

class TFakePreview : public IPrintPreview {
public:
    int Page = 1;
    double ZoomValue = 100;
    TCanvas *Painting = nullptr;
    // The program's engine unless set.
    TPrintFormatPage *Engine = nullptr;

    int CurrentPage() const override { return Page; }
    double Zoom() const override { return ZoomValue; }
    TCanvas &GetPageCanvas() override
    {
        if (Painting)
            return *Painting;
        return (Engine ? Engine : GetPrintFormatPage())->PageDevice().MeasureCanvas();
    }
};
