#pragma once
// A page device: what the page layout asks of a printer. Its capabilities by the indices of
// the system the layout was written for (resolution, paper size and the offset of the
// printable area, all in device pixels), a canvas that measures text exactly as the device
// does, and a document of pages drawn on its canvas.

#include "canvas/Canvas.h"
#include "vcl/SysUtils.h"

#include <QString>
#include <memory>

class QPainter;
class QPrinter;

constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int PHYSICALWIDTH = 110;
constexpr int PHYSICALHEIGHT = 111;
constexpr int PHYSICALOFFSETX = 112;
constexpr int PHYSICALOFFSETY = 113;

// A document that the device could not begin, add a page to or print.
ORVIX_EXCEPTION_CLASS(EPrinter, Exception)

class TPageDevice {
public:
    virtual ~TPageDevice() = default;

    // The capability of Index; 0 for an index the device does not know.
    virtual int GetDeviceCaps(int Index) const = 0;
    // Measures with the device's own font metrics and draws nothing. Valid as long as the
    // device lives.
    virtual TCanvas &MeasureCanvas() = 0;

    // The document. BeginDoc starts it with Title as the job's name (raising when the
    // device cannot print); between BeginDoc and EndDoc, Canvas draws on the current page.
    // Abort ends a started document without printing it. Canvas is the same object before,
    // during and after a document.
    virtual void BeginDoc(const QString &Title) = 0;
    virtual void NewPage() = 0;
    virtual void EndDoc() = 0;
    virtual void Abort() = 0;
    virtual bool Printing() const = 0;
    virtual TCanvas &Canvas() = 0;
};

// The queue of the print server that Printer prints to, empty when it writes a file. Raises
// EPrinter saying what is wrong when it has neither: a printer set up while no print server
// or printer could be reached.
QString PrinterQueue(const QPrinter &Printer);

class TDeferredCanvas;

// The device of a Qt printer working on the full page: the painter's origin is the paper's
// corner, so the printable area's offsets are 0 and the paper is the whole page rectangle.
//
// A Qt printer cannot take back what was painted on it: once painting began, ending it
// sends the job to the print server or writes the file, and its abort does nothing. So the
// pages of a document are kept as drawing calls and painted only when EndDoc is reached;
// Abort drops them, and a failed document reaches neither the queue nor the file.
//
// A printer of a queue is asked at BeginDoc whether it can take a job (raising, with the
// printer's name, when the queue refuses jobs or is stopped, or when there is no queue or
// print server at all). EndDoc hands the document to the queue itself and follows the job:
// a job the printer then does not print (a backend that fails) is told in a message box.
class TPrinterPageDevice : public TPageDevice {
public:
    explicit TPrinterPageDevice(QPrinter *Printer);
    ~TPrinterPageDevice() override;

    int GetDeviceCaps(int Index) const override;
    TCanvas &MeasureCanvas() override;
    void BeginDoc(const QString &Title) override;
    void NewPage() override;
    void EndDoc() override;
    void Abort() override;
    bool Printing() const override { return m_printing; }
    // The same canvas at all times; outside a document it keeps nothing.
    TCanvas &Canvas() override;

private:
    void Paint(QPrinter &Target);
    void SendToQueue(const QString &Queue);

    QPrinter *m_printer;
    TPainterCanvas m_measure;
    std::unique_ptr<TDeferredCanvas> m_document;
    bool m_printing = false;
};
