#pragma once
// The print preview: one window per process, made by the engine on first need and kept,
// hidden, when closed. It shows one page of the current job at a time on a white sheet of the
// printer's paper, drawn by the engine at the window's zoom.

#include "PrintFormatPageUnit.h"
#include "qxBaseFrm.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QWidget>

class QAction;
class QActionGroup;
class QComboBox;
class QLineEdit;
class QMenu;
class QScrollArea;
class QToolBar;
class QToolButton;
class TPrintFormatPage;
class TPrintPreviewForm;

// The sheet: painted by the engine, dragged with the mouse.
class TPagePaintBox : public QWidget {
    Q_OBJECT

public:
    explicit TPagePaintBox(TPrintPreviewForm *Form, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    TPrintPreviewForm *FForm;
};

class TPrintPreviewForm : public TqxBaseForm, public IPrintPreview {
    Q_OBJECT

public:
    explicit TPrintPreviewForm(TPrintFormatPage *Page, QWidget *parent = nullptr);
    ~TPrintPreviewForm() override;

    void ShowPreview(bool Refresh);
    int CurrentPage() const override { return FCurrentPage; }
    void SetCurrentPage(int Value) { FCurrentPage = Value; }
    double Zoom() const override { return FZoom; }
    // The painter's canvas while the sheet paints, else the printer's measuring canvas.
    TCanvas &GetPageCanvas() override;

    // The zoom as the box shows it: per cent of the paper's true size on screen.
    QString ZoomText() const;
    void SetZoom(double Value);
    void ZoomPageWidth();
    void ZoomFullPage();
    // The zoom box's choice or typed text.
    void ApplyZoomText(const QString &Text);
    void LayoutSheet();
    // Updates the actions and the page display after a paint or a change.
    void ShowPage();
    void UpdateNavigation();
    void GoFirst();
    void GoPrev();
    void GoNext();
    void GoLast();
    void PrintFromPreview();
    void PageSetup();
    void ToggleColor();
    void SetLineWidth(int Value);
    bool Printing() const { return FPrinting; }

    QScrollArea *ScrollBox = nullptr;
    QWidget *PagePanel = nullptr;
    TPagePaintBox *PagePaintBox = nullptr;
    QWidget *pShadow = nullptr;
    QToolBar *ToolBar2 = nullptr;
    QAction *CloseAction = nullptr, *PrintAction = nullptr, *SetupAction = nullptr,
            *ActionFullPage = nullptr, *ActionWidthPage = nullptr, *ActionZoom = nullptr,
            *ColorAction = nullptr, *FirstAction = nullptr, *PrevAction = nullptr,
            *NextAction = nullptr, *LastAction = nullptr;
    QComboBox *cbPercent = nullptr;
    QToolButton *tbLine = nullptr;
    QMenu *pmLine = nullptr;
    QActionGroup *LineGroup = nullptr;
    QLineEdit *edPage = nullptr;
    QMenu *PopupMenu1 = nullptr;

    // The line button's icon of a line width (0 to 5).
    static QIcon LineIcon(int LineWidth);

protected:
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class TPagePaintBox;
    void PaintPage(QPainter &Painter);
    void ReportRenderError(const QString &Text);
    double PrinterDpi() const;
    double ScreenDpi() const;
    QSize PaperPixels() const;

    TPrintFormatPage *FPage;
    double FZoom = 100;
    int FCurrentPage = 1;
    bool FPrinting = false;
    bool FRenderFailed = false;
    TCanvas *FPaintCanvas = nullptr;
    QPoint FLastPos;
    // Since the last scroll of a drag: moves closer together than that are merged.
    QElapsedTimer FDragThrottle;
};

// The window, or nullptr before it is first needed.
TPrintPreviewForm *PrintPreviewForm();
// The window of Page, made when it does not exist yet (only in a program with widgets).
TPrintPreviewForm *PrintPreviewFormFor(TPrintFormatPage *Page);
