/*
 * Paints a tree grid with columns and runs the editing of a cell in place. DrawItemCells goes
 * through a row's visible sections, leaves the tree column to DrawMainCell, and gets colours, font
 * and text output from CellColors, CellFont and DrawCellText. GetItemAt and MainTextOffset repeat
 * the main cell's layout for the mouse and the editor, so the three must change together. An edit
 * runs from StartInplaceEdit through eventFilter to EndInplaceEdit; its state sits in FEditItem,
 * FEditSection, FInplaceEditor and m_editorKind, and FEditItem is checked again after handlers
 * that may end the edit.
 */
#include "ElTree.h"

#include "SpinFloatEdit.h"
#include "SpinIntegerEdit.h"
#include "qxDrawSymbolUnit.h"
#include "vcl/AppException.h"
#include "widgets/ComboEdit.h"
#include "widgets/StdCtrls.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <cmath>

namespace {

// LevelWidth to TextSpace lay out the main cell, where CheckBoxStep is the 11 pixel box plus a gap
// of 2. MarkSpace and SortArrowSpace are kept free in a header section.
constexpr int LevelWidth = 15;
constexpr int CheckBoxSize = 11;
constexpr int CheckBoxStep = 13;
constexpr int TextSpace = 5;
constexpr int MarkSpace = 8;
constexpr int SortArrowSpace = 16;
constexpr unsigned CellFlags = DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;

// The box is centred in the row's height: in a row 20 high starting at 0 it begins at (20 - 11) /
// 2 = 4.
void DrawCheckBox(TCanvas &Canvas, const QWidget *Widget, TElTreeItem *Item, int X,
                  const TRect &Row)
{
    QPainter *painter = Canvas.Painter();
    if (!painter)
        return;
    QStyleOptionButton option;
    option.rect = QRect(X, Row.Top + (Row.Height() - CheckBoxSize) / 2, CheckBoxSize, CheckBoxSize);
    option.state = Item->CheckBoxEnabled ? QStyle::State_Enabled : QStyle::State_None;
    option.state |= Item->CheckBoxState == cbChecked  ? QStyle::State_On
                    : Item->CheckBoxState == cbGrayed ? QStyle::State_NoChange
                                                      : QStyle::State_Off;
    const QStyle::PrimitiveElement element = Item->CheckBoxType == ectRadioButton
                                                 ? QStyle::PE_IndicatorRadioButton
                                                 : QStyle::PE_IndicatorCheckBox;
    Widget->style()->drawPrimitive(element, &option, painter, Widget);
}

} // namespace

// --- header ------------------------------------------------------------------------------------

void TElHeader::PaintSection(TCanvas &Canvas, TElHeaderSection *Section, const TRect &R)
{
    DrawSectionFrame(Canvas, Section, R);
    TRect r = R;
    // r shrinks to the room for caption and picture while R stays the whole section. With both a
    // mark and a sort arrow the caption ends 4 + 8 + 16 = 28 pixels before the right edge.
    InflateRect(r, -4, -1);
    if (Section->Expandable || Section->LookupEnabled)
        r.Right -= MarkSpace;
    if (Section->SortMode != hsmNone)
        r.Right -= SortArrowSpace;
    const bool pressed = PressedSection() == Section->Index();
    if (Section->Style == ElhsOwnerDraw) {
        if (OnSectionDraw)
            OnSectionDraw(this, Canvas, Section, R, pressed);
        return;
    }
    const bool hasImage = Images && Section->ImageIndex >= 0;
    if (Section->Style == ElhsPictureOnly) {
        if (hasImage)
            Images->Draw(Canvas, (r.Left + r.Right - Images->Width()) / 2,
                         (r.Top + r.Bottom - Images->Height()) / 2, Section->ImageIndex);
        return;
    }
    const bool hot = HotSection() == Section->Index();
    Canvas.SetFontColor(hot ? clHighlight : Section->ParentColor ? FontColor : Section->FontColor);
    Canvas.SetFontStyle(hot ? Canvas.FontStyle() | fsUnderline : Canvas.FontStyle());
    if (hasImage) {
        const int top = (r.Top + r.Bottom - Images->Height()) / 2;
        if (Section->PictureAlign == hsiLeft) {
            Images->Draw(Canvas, r.Left, top, Section->ImageIndex);
            r.Left += Images->Width() + 2;
        } else {
            // The picture follows the caption but is held at the right limit: with r.Left 4, a
            // caption 200 wide, r.Right 100 and a picture 16 wide, x is min(206, 84) = 84 and the
            // caption is cut at 82.
            const int x =
                std::min(r.Left + Canvas.TextWidth(Section->Text()) + 2, r.Right - Images->Width());
            Images->Draw(Canvas, x, top, Section->ImageIndex);
            r.Right = x - 2;
        }
    }
    unsigned flags = DT_END_ELLIPSIS | DT_NOPREFIX | DT_SINGLELINE;
    if (RightAlignedText) {
        flags |= DT_RTLREADING;
        flags |= Section->Alignment == hsaCenter  ? DT_CENTER
                 : Section->Alignment == hsaRight ? DT_LEFT
                                                  : DT_RIGHT;
    } else {
        flags |= Section->Alignment == hsaCenter  ? DT_CENTER
                 : Section->Alignment == hsaRight ? DT_RIGHT
                                                  : DT_LEFT;
    }
    // The caption sits in the middle of the section's height.
    const int textHeight = Canvas.TextHeight(Section->Text());
    // The flags have no DT_VCENTER, so the top is worked out here: text 12 high in a section from
    // 0 to 20 starts at 4. Text taller than the section starts at r.Top.
    r.Top = std::max(r.Top, (R.Top + R.Bottom - textHeight) / 2);
    DrawSymbolText(Canvas, Section->Text(), r, flags, 0);
}

// --- hint --------------------------------------------------------------------------------------

void TelHintWindow::Paint(TCanvas &Canvas)
{
    TRect r = ClientRect();
    r.Left += 2;
    r.Top += 2;
    Canvas.SetFontColor(clInfoText);
    DrawSymbolText(Canvas, Caption, r,
                   (RightToLeft ? DT_RTLREADING : 0) | DT_NOPREFIX | DT_WORDBREAK, 0);
}

// --- tree --------------------------------------------------------------------------------------

TElTree::TElTree(QWidget *Parent) : TCustomElTree(Parent, new TElHeader, new TelHintWindow)
{}

// FDestroying comes first, as EndInplaceEdit reads it to leave focus and repainting alone. The
// model's signals and the editor's event filter are cut off so that neither reaches the tree while
// its base classes are torn down.
TElTree::~TElTree()
{
    FDestroying = true;
    disconnect(model(), nullptr, this, nullptr);
    UnwatchEditor();
}

// A negative index stands for the main column: StartInplaceEdit leaves -1 in FEditSection when the
// tree has no columns.
bool TElTree::IsMainColumn(int SectionIndex) const
{
    return SectionIndex < 0 || SectionIndex == MainTreeColumn();
}

TElHeaderSection *TElTree::EditSection() const
{
    if (!ShowColumns() || FEditSection < 0)
        return nullptr;
    return Header()->SectionByIndex(FEditSection);
}

// Runs OnItemPicture2 on each call and writes the index back to the item. DrawMainCell relies on
// this: it calls Picture2 first and reads ImageIndex2 afterwards.
int TElTree::Picture2(TElTreeItem *Item) const
{
    if (OnItemPicture2) {
        int index = Item->ImageIndex2;
        OnItemPicture2(const_cast<TElTree *>(this), Item, index);
        Item->ImageIndex2 = index;
    }
    return Item->ImageIndex2;
}

int TElTree::MainCellLeft() const
{
    // The main cell of a grid without columns starts at the row's left edge, as it is drawn.
    TElHeaderSection *main = ShowColumns() ? Header()->SectionByIndex(MainTreeColumn()) : nullptr;
    return main ? main->Left() : 0;
}

// Distance from the main cell's left edge to its text. An item at level 2 with the root shown, a
// check box and one picture 16 wide gives 15 * 3 + 13 + 16 + 5 = 79.
int TElTree::MainTextOffset(TElTreeItem *Item) const
{
    int x = LevelWidth * (Item->Level() + (ShowRoot() ? 1 : 0));
    if (ShowCheckboxes && Item->ShowCheckBox)
        x += CheckBoxStep;
    if (ShowImages) {
        if (Images2 && Picture2(Item) >= 0)
            x += Images2->Width();
        if (Images && Item->ImageIndex >= 0)
            x += Images->Width();
    }
    return x + TextSpace;
}

// Later steps override earlier ones: the tree's colours, then the cell style's or else the item's,
// then selection, hot item and drop target. A style with its own colours hides those of the item.
void TElTree::CellColors(TElTreeItem *Item, int SectionIndex, TElCellStyle *Style, TColor &Back,
                         TColor &Text) const
{
    Back = BkColor;
    Text = TextColor;
    if (Style && !Style->ParentColors) {
        Back = Style->CellBkColor;
        Text = Style->TextColor;
    } else if (!Item->ParentColors) {
        Back = Item->BkColor;
        Text = Item->Color;
    }
    const bool inSelection = RowSelect || SectionIndex == SelectColumn ||
                             (SelectColumn < 0 && IsMainColumn(SectionIndex));
    // Under HideSelection the highlight goes when the tree loses the focus. StartInplaceEdit
    // switches HideSelection off for spin, combo and button editors, so the row stays marked while
    // they hold the focus.
    const bool selected = Item->Selected() && inSelection && (hasFocus() || !HideSelection);
    if (selected) {
        Back = clHighlight;
        Text = clHighlightText;
    }
    if (Item == HotItem() && Tracking)
        Text = selected ? clBtnHighlight : clHighlight;
    if (Item == DropTarget()) {
        if (DragTrgDrawMode == 1) {
            Back = DropAllowed() ? clGreen : clRed;
            Text = clBtnText;
        } else if (DragTrgDrawMode == 2) {
            Back = clHighlight;
            Text = clHighlightText;
        }
    }
}

// Starts from the grid font because the canvas may still carry what the previous cell set. A style
// with its own font replaces the item's bold, italic, underline and strike-out, and the hot
// underline too.
void TElTree::CellFont(TCanvas &Canvas, TElTreeItem *Item, TElCellStyle *Style) const
{
    AssignGridFont(Canvas);
    if (Style && Style->OwnFontAndFlags) {
        if (!Style->FontName.isEmpty())
            Canvas.SetFontName(Style->FontName);
        // Points become pixels with the sign turned: 9 points at 96 pixels per inch give 12,
        // passed as -12.
        Canvas.SetFontHeight(-int(std::lround(Style->FontSize * Canvas.PixelsPerInch() / 72.0)));
        Canvas.SetFontStyle(Style->FontStyles);
        return;
    }
    TFontStyles style = Canvas.FontStyle();
    if (Item->Bold)
        style |= fsBold;
    if (Item->Italic)
        style |= fsItalic;
    if (Item->Underlined || (Tracking && Item == HotItem()))
        style |= fsUnderline;
    if (Item->StrikeOut)
        style |= fsStrikeOut;
    Canvas.SetFontStyle(style);
}

// A cell style asking for owner drawing decides alone. Otherwise the section's style counts under
// OwnerDrawByColumn, where no section means no; without that option an item whose text equals
// OwnerDrawMask is owner-drawn.
bool TElTree::OwnerDrawn(TElTreeItem *Item, TElHeaderSection *Section, TElCellStyle *Style) const
{
    if (Style && Style->Style == ecsOwnerDraw)
        return true;
    if (OwnerDrawByColumn)
        return Section && Section->Style == ElhsOwnerDraw;
    return Item->Text() == OwnerDrawMask;
}

void TElTree::DrawCellText(TCanvas &Canvas, TElTreeItem *Item, int SectionIndex, TRect Cell,
                           const QString &Text, unsigned Flags, TElCellStyle *Style)
{
    TElHeaderSection *section = Header()->SectionByIndex(SectionIndex);
    if (OwnerDrawn(Item, section, Style)) {
        if (OnItemDraw)
            OnItemDraw(this, Item, SectionIndex, Canvas, Cell);
        return;
    }
    if (Style && Style->Style == ecsPicture) {
        Canvas.Draw(Cell.Left, Cell.Top, Style->Picture);
        return;
    }
    DrawSymbolText(Canvas, Text, Cell, Flags, 0);
}

void TElTree::DrawMainCell(TCanvas &Canvas, TElTreeItem *Item, const TRect &RowRect, const TRect &)
{
    const int main = MainTreeColumn();
    TElHeaderSection *section = ShowColumns() ? Header()->SectionByIndex(main) : nullptr;
    TRect cell = RowRect;
    if (section) {
        cell.Left = section->Left();
        cell.Right = section->Right();
    }
    TElCellStyle *style = Item->UseStyles ? Item->MainStyle() : nullptr;
    TColor back, text;
    CellColors(Item, main, style, back, text);

    // The row's own background under everything; the selection colour only where the whole
    // row is selected, else under the text.
    const TColor plainBack = (style && !style->ParentColors) ? style->CellBkColor
                             : !Item->ParentColors           ? Item->BkColor
                                                             : BkColor;
    Canvas.SetBrushColor(RowSelect ? back : plainBack);
    Canvas.FillRect(cell);

    int x = cell.Left;
    const int levels = Item->Level() + (ShowRoot() ? 1 : 0);
    if ((ShowLines || ShowButtons) && levels > 0)
        DrawTreeBranches(
            Canvas.Painter(),
            TRect{x, cell.Top, std::min(x + LevelWidth * levels, cell.Right), cell.Bottom}, Item);
    x += LevelWidth * levels;
    if (ShowCheckboxes && Item->ShowCheckBox) {
        DrawCheckBox(Canvas, this, Item, x, cell);
        x += CheckBoxStep;
    }
    // An expanded item with children shows its state picture when it has one. Whether a picture is
    // drawn at all depends on the normal index, so a state picture alone takes no room, just as in
    // MainTextOffset.
    const bool expandedImage = Item->Expanded() && Item->HasChildren();
    if (ShowImages && Images2 && Picture2(Item) >= 0) {
        const int index = expandedImage && Item->StateImageIndex2 >= 0 ? Item->StateImageIndex2
                                                                       : Item->ImageIndex2;
        Images2->Draw(Canvas, x, (cell.Top + cell.Bottom - Images2->Height()) / 2, index);
        x += Images2->Width();
    }
    if (ShowImages && Images && Item->ImageIndex >= 0) {
        const int index =
            expandedImage && Item->StateImageIndex >= 0 ? Item->StateImageIndex : Item->ImageIndex;
        Images->Draw(Canvas, x, (cell.Top + cell.Bottom - Images->Height()) / 2, index);
        x += Images->Width();
    }
    x += TextSpace;

    CellFont(Canvas, Item, style);
    Canvas.SetFontColor(text);
    unsigned flags;
    // The flags of a style with its own font replace the section's alignment and CellFlags
    // altogether, including the ellipsis and the vertical centring.
    if (style && style->OwnFontAndFlags) {
        flags = style->TextFlags | DT_EXTERNALLEADING;
    } else {
        const TElHSectAlignment alignment = section ? section->Alignment : hsaLeft;
        if (alignment == hsaCenter)
            flags = DT_CENTER;
        else if (RightAlignedText)
            flags = (alignment == hsaRight ? DT_LEFT : DT_RIGHT) | DT_RTLREADING;
        else
            flags = alignment == hsaRight ? DT_RIGHT : DT_LEFT;
        flags |= CellFlags | DT_EXTERNALLEADING;
    }
    // The background reaches one pixel past the text on both sides and stops at the cell's edge: x
    // 40 and a text 50 wide fill 39 to 91, and InflateRect then brings the text back to 40 to 90.
    TRect textRect{x - 1, cell.Top, std::min(x + Canvas.TextWidth(Item->Text()) + 1, cell.Right),
                   cell.Bottom};
    if (!OwnerDrawn(Item, section, style) && !(style && style->Style == ecsPicture)) {
        Canvas.SetBrushColor(back);
        Canvas.FillRect(textRect);
        InflateRect(textRect, -1, -1);
    } else {
        textRect = TRect{x, cell.Top, cell.Right, cell.Bottom};
    }
    DrawCellText(Canvas, Item, main, textRect, Item->Text(), flags, style);
}

// Walks the main cell in the order DrawMainCell paints it and names the part under Pos. No item
// gives null with ipOutside; a spot on the row that matches no part, such as the check box, gives
// ipInside.
TElTreeItem *TElTree::GetItemAt(QPoint Pos, TSTItemPart &ItemPart) const
{
    auto *item = static_cast<TElTreeItem *>(itemAt(Pos));
    ItemPart = ipOutside;
    if (!item)
        return nullptr;
    ItemPart = ipInside;
    const int cellLeft = MainCellLeft();
    const int levels = item->Level() + (ShowRoot() ? 1 : 0);
    int x = Pos.x() - cellLeft;
    // The button sits in the strip of the last level: with levels 2 that is x from 15 to 29.
    if (levels > 0 && x >= LevelWidth * (levels - 1) && x < LevelWidth * levels &&
        item->HasChildren()) {
        ItemPart = ipButton;
        return item;
    }
    int left = LevelWidth * levels;
    if (ShowCheckboxes && item->ShowCheckBox)
        left += CheckBoxStep;
    if (ShowImages && Images2 && Picture2(item) >= 0) {
        if (x >= left && x < left + Images2->Width()) {
            ItemPart = ipPicture2;
            return item;
        }
        left += Images2->Width();
    }
    if (ShowImages && Images && item->ImageIndex >= 0) {
        if (x >= left && x < left + Images->Width()) {
            ItemPart = ipPicture;
            return item;
        }
        left += Images->Width();
    }
    // The text as drawn: its own font style, one pixel of its background on either side.
    QFont font = this->font();
    // Bold and italic can change the width of the text; underline and strike-out do not, so they
    // are left out.
    font.setBold(item->Bold);
    font.setItalic(item->Italic);
    const int textLeft = MainTextOffset(item) - 1;
    const int textRight =
        MainTextOffset(item) + QFontMetrics(font).horizontalAdvance(item->Text()) + 1;
    if (x >= textLeft && x < textRight)
        ItemPart = ipMainText;
    return item;
}

void TElTree::DrawItemCells(TCanvas &Canvas, TElTreeItem *Item, const TRect &RowRect,
                            const TRect &ClipRect)
{
    if (!ShowColumns()) {
        DrawMainCell(Canvas, Item, RowRect, ClipRect);
        return;
    }
    const int main = MainTreeColumn();
    for (int index = 0; index < Header()->SectionCount(); ++index) {
        TElHeaderSection *section = Header()->SectionByIndex(index);
        if (!section->Visible())
            continue;
        if (section->Right() < ClipRect.Left || section->Left() > ClipRect.Right)
            continue;
        if (index == main) {
            DrawMainCell(Canvas, Item, RowRect, ClipRect);
            continue;
        }
        TRect cell{section->Left(), RowRect.Top, section->Right(), RowRect.Bottom};
        // The last pixel column is kept for the line: a section from 100 to 200 is filled up to
        // 199, and the line is drawn at 199.
        if (VerticalLines)
            cell.Right -= 1;
        TElCellStyle *style = Item->UseStyles ? Item->StyleOf(index) : nullptr;
        TColor back, text;
        CellColors(Item, index, style, back, text);
        Canvas.SetBrushColor(back);
        Canvas.FillRect(cell);
        if (VerticalLines) {
            Canvas.SetPenColor(LinesColor);
            Canvas.Line(cell.Right, cell.Top, cell.Right, cell.Bottom);
        }
        InflateRect(cell, -1, -1);
        CellFont(Canvas, Item, style);
        Canvas.SetFontColor(text);
        unsigned flags;
        if (style && style->OwnFontAndFlags) {
            flags = style->TextFlags | DT_EXTERNALLEADING;
        } else {
            flags = section->Alignment == hsaCenter  ? DT_CENTER
                    : section->Alignment == hsaRight ? DT_RIGHT
                    : RightAlignedText               ? DT_RIGHT
                                                     : DT_LEFT;
            flags |= CellFlags | DT_EXTERNALLEADING | (RightAlignedText ? DT_RTLREADING : 0);
        }
        const QString cellText =
            section->Password ? QStringLiteral("******") : Item->CellText(index);
        DrawCellText(Canvas, Item, index, cell, cellText, flags, style);
    }
    if (HorizontalLines) {
        Canvas.SetPenColor(LinesColor);
        Canvas.Line(RowRect.Left, RowRect.Bottom - 1, RowRect.Right, RowRect.Bottom - 1);
    }
}

void TElTree::DrawDragImageItem(TCanvas &Canvas, int Index, const TRect &R)
{
    // Index counts within the selection; value() gives null past its end, and then nothing is
    // drawn.
    TElTreeItem *item = SelectedItems().value(Index);
    if (!item)
        return;
    int x = R.Left;
    if (ShowImages && Images && item->ImageIndex >= 0) {
        Images->Draw(Canvas, x, (R.Top + R.Bottom - Images->Height()) / 2, item->ImageIndex);
        x += Images->Width() + TextSpace;
    }
    TElHeaderSection *section =
        ShowColumns() ? Header()->SectionByIndex(MainTreeColumn()) : nullptr;
    if (OwnerDrawn(item, section, item->UseStyles ? item->MainStyle() : nullptr)) {
        if (OnItemDraw)
            OnItemDraw(this, item, MainTreeColumn(), Canvas, R);
        return;
    }
    AssignGridFont(Canvas);
    TFontStyles style = Canvas.FontStyle();
    if (item->Bold)
        style |= fsBold;
    if (item->Italic)
        style |= fsItalic;
    if (item->Underlined)
        style |= fsUnderline;
    Canvas.SetFontStyle(style);
    const int width = Canvas.TextWidth(item->Text());
    TRect r{x, R.Top, x + width, R.Bottom};
    if (RightAlignedTree) {
        r.Right = R.Right;
        r.Left = R.Right - width;
    }
    unsigned flags = DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER;
    if (RightAlignedText)
        flags |= DT_RIGHT | DT_RTLREADING;
    DrawSymbolText(Canvas, item->Text(), r, flags, 0);
}

// --- in-place editing --------------------------------------------------------------------------

void TElTree::StartInplaceEdit(TElTreeItem *Item, int SectionIndex)
{
    // An item is required, but the call can still end without an editor: when the column is
    // hidden, OnTryEdit refuses, or a handler ends the edit.
    if (!Item)
        throw EElTreeError(QStringLiteral("ElTree Item not specified."));
    if (Item->Hidden() || visualItemRect(Item).isEmpty())
        Item->MakeVisible();

    // One edit at a time: a visible earlier one is cancelled, and FreeEditor takes away one that
    // was never shown.
    if (FInplaceEditor) {
        if (FInplaceEditor->isVisible())
            EndInplaceEdit(true);
        FreeEditor();
    }

    // With columns, -1 means the main column; without them it stays -1, which IsMainColumn
    // accepts.
    if (ShowColumns() && SectionIndex == -1)
        SectionIndex = MainTreeColumn();
    // Set before the handlers run, so that an edit ended or moved by one of them shows as a
    // changed FEditItem.
    FEditItem = Item;
    FEditSection = SectionIndex;
    TElHeaderSection *section = EditSection();
    if (section && !section->Visible())
        return;

    // The cell's style decides the type before the section does, and a cell with neither is text.
    TFieldTypes cellType = Item->UseStyles ? Item->StyleOf(SectionIndex)->CellType
                           : section       ? section->FieldType
                                           : sftText;
    bool canEdit = true;
    if (OnTryEdit)
        OnTryEdit(this, Item, section, cellType, canEdit);
    if (!canEdit || FEditItem != Item)
        return;

    QWidget *editor = nullptr;
    switch (cellType) {
    case sftCustom: {
        auto *combo = new TComboEdit(viewport());
        combo->SetButtonWidth(18);
        combo->SetGlyphText(QStringLiteral("\u2026"));
        combo->SetDirectInput(false);
        combo->Edit()->setContextMenuPolicy(Qt::NoContextMenu);
        editor = combo;
        m_editorKind = ekComboEdit;
        break;
    }
    case sftNumber:
    case sftFloating: {
        TNotifyEvent step = [this](QObject *sender) {
            ValidateControl(qobject_cast<QWidget *>(sender));
        };
        if (cellType == sftNumber) {
            auto *spin = new TSpinIntegerEdit(viewport());
            spin->SetAlignment(taRightJustify);
            spin->OnTopClick = step;
            spin->OnBottomClick = step;
            editor = spin;
        } else {
            auto *spin = new TSpinFloatEdit(viewport());
            spin->SetAlignment(taRightJustify);
            spin->OnTopClick = step;
            spin->OnBottomClick = step;
            editor = spin;
        }
        m_editorKind = ekSpin;
        break;
    }
    case sftEnum: {
        auto *combo = new TComboBox(viewport());
        combo->SetStyle(csDropDownList);
        combo->SetItemIndex(0);
        editor = combo;
        m_editorKind = ekCombo;
        break;
    }
    case sftPicture:
    case sftBLOB:
        // No editor widget is made here: the edit lasts as long as the OnEditRequest call. The
        // state is reset on both ways out, so an exception does not leave the tree in editing
        // mode.
        FEditing = true;
        try {
            if (OnEditRequest)
                OnEditRequest(this, Item, section);
        } catch (...) {
            FEditing = false;
            FEditItem = nullptr;
            throw;
        }
        FEditing = false;
        FEditItem = nullptr;
        setFocus();
        return;
    default: {
        auto *edit = new TEdit(viewport());
        edit->setFrame(true);
        editor = edit;
        m_editorKind = ekEdit;
        break;
    }
    }
    // Hidden until it has its place. A handler below that calls EndInplaceEdit therefore takes its
    // early way out, which frees the editor without validating.
    editor->hide();
    FInplaceEditor = editor;
    // A child of the editor, so it is destroyed with it and FreeEditor just forgets the pointer.
    FInplaceMenu = new QMenu(editor);
    // The editor's own menu is there for the program; the right button does not pop it up.
    editor->setContextMenuPolicy(Qt::NoContextMenu);

    // A drop-down list gets both events, OnComboEditShow first; the plain text editor gets
    // neither.
    if (m_editorKind == ekCombo && OnComboEditShow)
        OnComboEditShow(this, Item, section, editor);
    if (m_editorKind != ekEdit && OnControlEditShow)
        OnControlEditShow(this, Item, section, editor);
    if (FInplaceEditor != editor || FEditItem != Item)
        return; // a handler ended or replaced the edit, or took the item away

    // Place the editor over the cell, scrolled into view, inside the client area.
    const TRect row = ItemRect(Item);
    int left, right;
    if (IsMainColumn(SectionIndex)) {
        TElHeaderSection *main =
            ShowColumns() ? Header()->SectionByIndex(MainTreeColumn()) : nullptr;
        const int cellLeft = main ? main->Left() : -LeftPosition();
        int textLeft = cellLeft + MainTextOffset(Item);
        // Scrolls when the text starts outside the client area. With a width of 400 and position
        // 0, a text at 500 asks for position 0 + 500 - 200 = 300, which puts it at 200, the
        // middle; a text at -50 is brought to the left edge.
        if (textLeft < 0 || textLeft >= ClientWidth()) {
            SetLeftPosition(LeftPosition() + textLeft - (textLeft < 0 ? 0 : ClientWidth() / 2));
            textLeft = (main ? main->Left() : -LeftPosition()) + MainTextOffset(Item);
        }
        left = textLeft;
        right = main ? main->Right() : ClientWidth();
    } else {
        if (section->Left() < 0 || section->Left() >= ClientWidth())
            SetLeftPosition(LeftPosition() + section->Left());
        left = section->Left();
        right = section->Right();
    }
    right = std::min(right, ClientWidth() - 1);
    // Measured again, as scrolling can move the row; an empty rectangle falls back to the first
    // measurement.
    const TRect rowNow = ItemRect(Item);
    const int top = rowNow.IsEmpty() ? row.Top : rowNow.Top;
    const int rowHeight = std::max(1, (rowNow.IsEmpty() ? row : rowNow).Height());

    if (m_editorKind == ekEdit) {
        auto *edit = static_cast<TEdit *>(editor);
        edit->setFont(font());
        const int height = std::min(QFontMetrics(font()).height() + 2, rowHeight);
        edit->setGeometry(left, top, std::max(1, right - left), height);
        edit->SetText(Item->CellText(IsMainColumn(SectionIndex) ? MainTreeColumn() : SectionIndex));
        // EndInplaceEdit takes the text only when Modified says it was changed, so loading it must
        // not count.
        edit->SetModified(false);
        edit->SelectAll();
        // Only a remembered value is put back when the edit ends.
        FSaveHideSelection = HideSelection;
        m_hideSelectionSaved = true;
    } else {
        editor->setFont(font());
        // A field that gives no height of its own (the custom cell's button field) fills its row.
        const int hint = editor->sizeHint().height();
        const int height = hint > 0 ? std::min(hint, rowHeight) : rowHeight;
        editor->setGeometry(left, top, std::max(1, right - left), height);
        FSaveHideSelection = HideSelection;
        m_hideSelectionSaved = true;
        // The editor takes the focus, and CellColors would drop the row's highlight under
        // HideSelection.
        HideSelection = false;
    }
    // Runs after the handlers, so children they added are watched too. For spin editors the filter
    // leaves Enter and Esc alone and acts on focus changes only.
    WatchEditor(editor, m_editorKind != ekSpin);
    editor->show();
    editor->setFocus();
    // All of the text chosen with the cursor at its start: a text wider than its box shows
    // from its first letter, not scrolled to its end.
    QLineEdit *line = m_editorKind == ekEdit ? qobject_cast<QLineEdit *>(editor) : nullptr;
    if (auto *combo = qobject_cast<QComboBox *>(editor); combo && m_editorKind == ekCombo)
        line = combo->lineEdit();
    if (line)
        line->setSelection(int(line->text().size()), -int(line->text().size()));
    FEditing = true;
}

void TElTree::ValidateControl(QWidget *Control)
{
    // A step of the spin buttons reports the value; whether it is accepted is not asked.
    bool accept = true;
    if (OnValidateControl && FEditItem)
        OnValidateControl(this, FEditItem, EditSection(), Control, accept);
}

// Validates, stores and closes the edit. The validation handlers run on a cancel as well, starting
// with accept false. An exception from one leaves the editor open, as nothing has been hidden or
// freed by then.
void TElTree::EndInplaceEdit(bool Cancel)
{
    if (m_hideSelectionSaved) {
        HideSelection = FSaveHideSelection;
        m_hideSelectionSaved = false;
    }
    // With no shown editor or no item left there is nothing to validate: the state is cleared and
    // no OnEditFinish follows.
    if (!FInplaceEditor || !FInplaceEditor->isVisible() || !FEditItem) {
        FreeEditor();
        FEditItem = nullptr;
        if (!FDestroying && isVisible() && isEnabled())
            setFocus();
        FEditing = false;
        return;
    }

    QWidget *editor = FInplaceEditor;
    TElTreeItem *item = FEditItem;
    TElHeaderSection *section = EditSection();
    bool accept = !Cancel;
    // The handlers may rebuild the grid; the item is then gone and only forgotten.
    FEnding = true;
    // Clears FEnding when a handler throws; on the normal way it is cleared by hand before the
    // focus moves and OnEditFinish runs.
    struct TEnding {
        bool &flag;
        ~TEnding() { flag = false; }
    } ending{FEnding};
    switch (m_editorKind) {
    case ekSpin:
    case ekComboEdit:
        if (OnValidateControl)
            OnValidateControl(this, item, section, editor, accept);
        break;
    case ekEdit: {
        auto *edit = static_cast<TEdit *>(editor);
        // An unchanged text counts as not accepted, and the handler then gets an empty text with
        // accept false.
        accept = accept && edit->Modified();
        QString text = accept ? edit->Text() : QString();
        if (OnValidateInplaceEdit)
            OnValidateInplaceEdit(this, item, section, text, accept);
        // FEditItem is null when the handler made the item go away; the local item must not be
        // touched then.
        if (accept && FEditItem) {
            if (IsMainColumn(FEditSection)) {
                item->SetText(text);
            } else {
                const int main = MainTreeColumn();
                // ColumnText has no entry for the main column, so sections after it move down by
                // one: with main column 1, section 0 is entry 0 and section 2 is entry 1.
                const int index = FEditSection < main ? FEditSection : FEditSection - 1;
                // Missing entries are filled up first: writing entry 2 of an empty list appends
                // three empty texts.
                while (item->ColumnText.size() <= index)
                    item->ColumnText.append(QString());
                item->ColumnText[index] = text;
                item->RedrawItem();
            }
        }
        break;
    }
    case ekCombo:
        if (OnValidateCombo)
            OnValidateCombo(this, item, section, editor, accept);
        // OnValidateCombo may have made the item go away, so this handler gets null rather than a
        // dangling pointer.
        if (OnValidateControl)
            OnValidateControl(this, FEditItem ? item : nullptr, FEditItem ? section : nullptr,
                              editor, accept);
        break;
    case ekNone:
        break;
    }
    item = FEditItem;
    FEnding = false;

    // Comes before hide(), whose focus change would otherwise return through eventFilter and end
    // the edit again.
    UnwatchEditor();
    // The editor lives on until deleteLater takes effect; without its step handlers its buttons no
    // longer call into the tree.
    if (auto *i = dynamic_cast<TSpinIntegerEdit *>(editor)) {
        i->OnTopClick = nullptr;
        i->OnBottomClick = nullptr;
    } else if (auto *f = dynamic_cast<TSpinFloatEdit *>(editor)) {
        f->OnTopClick = nullptr;
        f->OnBottomClick = nullptr;
    }
    editor->hide();
    if (!FDestroying && item) {
        if (IsUpdating())
            item->RedrawItem();
        else
            viewport()->repaint(visualItemRect(item));
    }
    FEditItem = nullptr;
    if (!FDestroying && isVisible() && isEnabled())
        setFocus();
    FEditing = false;
    // The edit counts as over here, with FEditItem null and FEditing false, but the hidden editor
    // is released only after the handler.
    if (OnEditFinish)
        OnEditFinish(this);
    FreeEditor();
}

// Children are watched as well, because in a composite editor the focus and the keys can go to an
// inner field. Keys is kept as a property that eventFilter reads.
void TElTree::WatchEditor(QWidget *Editor, bool Keys)
{
    UnwatchEditor();
    setProperty("editorKeys", Keys);
    QList<QObject *> objects{Editor};
    for (QWidget *child : Editor->findChildren<QWidget *>())
        objects.append(child);
    for (QObject *object : objects) {
        object->installEventFilter(this);
        m_watched.append(object);
    }
}

void TElTree::UnwatchEditor()
{
    // The list holds QPointers, so a child destroyed during the edit has turned null and is
    // skipped.
    for (const QPointer<QObject> &object : std::as_const(m_watched))
        if (object)
            object->removeEventFilter(this);
    m_watched.clear();
}

// Can be called with no editor. Because the pointer is cleared at once, eventFilter ignores the
// old editor while it waits for its deletion.
void TElTree::FreeEditor()
{
    UnwatchEditor();
    if (FInplaceEditor) {
        // The editor may be the one whose event is being handled: it goes once that is done.
        FInplaceEditor->hide();
        FInplaceEditor->deleteLater();
    }
    FInplaceEditor = nullptr;
    FInplaceMenu = nullptr;
    m_editorKind = ekNone;
}

// Ends the edit on Enter, on Esc or when the focus moves elsewhere. With no editor, or for an
// object not in m_watched, the base class handles the event.
bool TElTree::eventFilter(QObject *watched, QEvent *event)
{
    if (!FInplaceEditor || !m_watched.contains(watched))
        return TCustomElTree::eventFilter(watched, event);
    try {
        if (event->type() == QEvent::KeyPress && property("editorKeys").toBool()) {
            auto *key = static_cast<QKeyEvent *>(event);
            // Enter on the number pad carries KeypadModifier; with that masked out both Enter keys
            // count as plain, while Shift+Enter goes on to the editor.
            const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                modifiers == Qt::NoModifier) {
                EndInplaceEdit(false);
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                EndInplaceEdit(true);
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            auto *focus = static_cast<QFocusEvent *>(event);
            // A popup list or another window taking the focus does not leave the editor.
            if (focus->reason() != Qt::PopupFocusReason &&
                focus->reason() != Qt::ActiveWindowFocusReason) {
                // The editor's own drop-down list is a window of its own, but the editor's: the
                // focus it takes (an active window gives it) stays with the edit.
                bool inEditor = false;
                // Climbs from the focused widget through its parents: reaching FInplaceEditor
                // means the focus stayed inside. With no focused widget the edit ends.
                for (QWidget *now = QApplication::focusWidget(); now && !inEditor;
                     now = now->parentWidget())
                    inEditor = now == FInplaceEditor;
                if (!inEditor)
                    EndInplaceEdit(false);
            }
        }
    } catch (const EAbort &) {
        // EAbort stops the operation without a message, and the event counts as handled.
        return true;
    } catch (const Exception &e) {
        // Nothing may leave an event handler: the edit stays open and the user sees why.
        ApplicationShowException(e);
        return true;
    }
    return TCustomElTree::eventFilter(watched, event);
}
