#pragma once
// A page device for layout tests: any two resolutions, paper size and printable-area
// offsets, recording canvases with fixed metrics, and a log of the document calls.

#include "canvas/PageDevice.h"
#include "canvas/RecordingCanvas.h"

#include <QList>
#include <QStringList>

class TFakePageDevice : public TPageDevice {
public:
    // 600 pixels per inch, Letter (8.5 by 11 inches), no offsets.
    TFakePageDevice() = default;
    TFakePageDevice(int DpiX, int DpiY, int Width, int Height, int OffsetX = 0, int OffsetY = 0);

    int DpiX = 600;
    int DpiY = 600;
    int Width = 5100;
    int Height = 6600;
    int OffsetX = 0;
    int OffsetY = 0;
    // Raises EPrinter on BeginDoc.
    bool FailBeginDoc = false;

    // "begin <title>", "newpage", "end", "abort", in order.
    QStringList Events;
    // The drawing calls of each page of the last document.
    QList<QList<TCanvasCall>> Pages() const;
    int NewPageCount() const { return int(Events.count(QStringLiteral("newpage"))); }

    TRecordingCanvas Measure;
    TRecordingCanvas Drawing;

    int GetDeviceCaps(int Index) const override;
    TCanvas &MeasureCanvas() override { return Measure; }
    void BeginDoc(const QString &Title) override;
    void NewPage() override;
    void EndDoc() override;
    void Abort() override;
    bool Printing() const override { return m_printing; }
    TCanvas &Canvas() override { return Drawing; }

private:
    bool m_printing = false;
    QList<qsizetype> m_pageStarts;
};
