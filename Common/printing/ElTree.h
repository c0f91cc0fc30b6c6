#pragma once
// The grid as the system uses it: its texts (captions, cells, the dragged item, hints) are
// drawn with the symbol markup, and a cell is edited in place with the editor that suits its
// field type.

#include "eltree/ElTreeGrid.h"

class TElHeader : public TCustomElHeader {
    Q_OBJECT
public:
    explicit TElHeader(QWidget *Parent = nullptr) : TCustomElHeader(Parent) {}
    void PaintSection(TCanvas &Canvas, TElHeaderSection *Section, const TRect &R) override;
};

class TelHintWindow : public TCustomElHintWindow {
    Q_OBJECT
public:
    explicit TelHintWindow(QWidget *Parent = nullptr) : TCustomElHintWindow(Parent) {}
    void Paint(TCanvas &Canvas) override;
};

// The part of an item under a point.
enum TSTItemPart { ipButton, ipPicture2, ipPicture, ipMainText, ipInside, ipOutside };

class TElTree : public TCustomElTree {
    Q_OBJECT
public:
    explicit TElTree(QWidget *Parent = nullptr);
    ~TElTree() override;

    void DrawMainCell(TCanvas &Canvas, TElTreeItem *Item, const TRect &RowRect,
                      const TRect &ClipRect);
    void DrawItemCells(TCanvas &Canvas, TElTreeItem *Item, const TRect &RowRect,
                       const TRect &ClipRect) override;
    void DrawDragImageItem(TCanvas &Canvas, int Index, const TRect &R) override;
    void StartInplaceEdit(TElTreeItem *Item, int SectionIndex) override;
    void EndInplaceEdit(bool Cancel) override;

    // Where the main text of an item starts, from the left edge of its cell: after the tree
    // levels, the check box, the pictures and their space.
    int MainTextOffset(TElTreeItem *Item) const;
    // The item at a point of the client area and which part of it is there: its expand
    // button, its pictures, its main text, or elsewhere on its row. Null (ipOutside) below
    // the last item.
    TElTreeItem *GetItemAt(QPoint Pos, TSTItemPart &ItemPart) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum TEditorKind { ekNone, ekSpin, ekComboEdit, ekCombo, ekEdit };

    bool IsMainColumn(int SectionIndex) const;
    // The item's second picture as the picture event gives it.
    int Picture2(TElTreeItem *Item) const;
    int MainCellLeft() const;
    TElHeaderSection *EditSection() const;
    void CellColors(TElTreeItem *Item, int SectionIndex, TElCellStyle *Style, TColor &Back,
                    TColor &Text) const;
    void CellFont(TCanvas &Canvas, TElTreeItem *Item, TElCellStyle *Style) const;
    bool OwnerDrawn(TElTreeItem *Item, TElHeaderSection *Section, TElCellStyle *Style) const;
    void DrawCellText(TCanvas &Canvas, TElTreeItem *Item, int SectionIndex, TRect Cell,
                      const QString &Text, unsigned Flags, TElCellStyle *Style);
    void WatchEditor(QWidget *Editor, bool Keys);
    void UnwatchEditor();
    void FreeEditor();
    void ValidateControl(QWidget *Control);

    TEditorKind m_editorKind = ekNone;
    bool m_hideSelectionSaved = false;
    QList<QPointer<QObject>> m_watched;
};
