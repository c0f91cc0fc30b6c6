#pragma once
// The tree-list grid: a tree view with a column header, items that carry a main text and the
// texts of the other columns, cell styles, check boxes and two image lists. Layout,
// scrolling, selection and item storage are Qt's; what the grid draws and how it edits a
// cell in place are left to virtual routines that the system's own grid class supplies.

#include "canvas/Canvas.h"
#include "vcl/Graphics.h"
#include "vcl/ImgList.h"
#include "vcl/SysUtils.h"
#include "vcl/Types.h"

#include <QHeaderView>
#include <QMap>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <functional>

class TCustomElTree;

ORVIX_EXCEPTION_CLASS(EElTreeError, Exception)
class TCustomElHeader;

// The type of the grid's drag data; a drag of any other data is refused.
QString ElTreeDragMimeType();

enum TFieldTypes {
    sftCustom,
    sftText,
    sftNumber,
    sftFloating,
    sftDateTime,
    sftDate,
    sftTime,
    sftPicture,
    sftEnum,
    sftBLOB,
    sftUndef
};

enum TElHSectAlignment { hsaLeft, hsaCenter, hsaRight };
enum TElSectionStyle { ElhsText, ElhsOwnerDraw, ElhsPictureOnly };
enum TElHeaderImageAlign { hsiLeft, hsiRight };
enum TElSSortMode { hsmNone, hsmAscend, hsmDescend };
enum TElCheckBoxType { ectCheckBox, ectRadioButton, ect3SCheckBox };
enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };
enum TElCellStyleKind { ecsText, ecsOwnerDraw, ecsPicture };

class TElHeaderSection {
public:
    explicit TElHeaderSection(TCustomElHeader *Owner) : m_owner(Owner) {}

    QString Text() const { return m_text; }
    void SetText(const QString &Value);
    // The column number of the items' texts.
    int Index() const { return m_index; }
    int Width() const;
    void SetWidth(int Value);
    bool Visible() const;
    void SetVisible(bool Value);
    // Edges in the grid's client coordinates, scrolled with it.
    int Left() const;
    int Right() const { return Left() + Width(); }

    TElHSectAlignment Alignment = hsaLeft;
    TFieldTypes FieldType = sftText;
    bool Password = false;
    TElSectionStyle Style = ElhsText;
    TColor FontColor = clWindowText;
    TColor Color = clBtnFace;
    bool ParentColor = true;
    int ImageIndex = -1;
    TElHeaderImageAlign PictureAlign = hsiLeft;
    TElSSortMode SortMode = hsmNone;
    bool Expandable = false;
    bool Expanded = false;
    bool LookupEnabled = false;

private:
    friend class TCustomElHeader;
    TCustomElHeader *m_owner;
    QString m_text;
    int m_index = 0;
};

class TCustomElHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit TCustomElHeader(QWidget *Parent = nullptr);
    ~TCustomElHeader() override;

    int SectionCount() const;
    // Sections in display order, position 0 leftmost.
    TElHeaderSection *Sections(int Position) const;
    TElHeaderSection *SectionByIndex(int Index) const;

    TImageList *Images = nullptr;
    TColor Color = clBtnFace;
    TColor FontColor = clWindowText;
    bool RightAlignedText = false;
    // The section under the mouse and the pressed one, -1 for none.
    int HotSection() const { return m_hot; }
    int PressedSection() const { return m_pressed; }

    // Draws an owner-drawn section.
    std::function<void(TCustomElHeader *Sender, TCanvas &Canvas, TElHeaderSection *Section,
                       const TRect &R, bool Pressed)>
        OnSectionDraw;

    virtual void PaintSection(TCanvas &Canvas, TElHeaderSection *Section, const TRect &R);

    // The header's own style draws the frame, fill and sort arrow of a section.
    void DrawSectionFrame(TCanvas &Canvas, TElHeaderSection *Section, const TRect &R);

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // The sections follow the model's columns.
    void SyncSections() const;
    mutable QList<TElHeaderSection *> m_sections;
    int m_hot = -1;
    int m_pressed = -1;
};

class TElCellStyle {
public:
    TFieldTypes CellType = sftText;
    QString FontName;
    int FontSize = 8;
    TFontStyles FontStyles;
    TColor TextColor = clWindowText;
    TColor CellBkColor = clWindow;
    bool ParentColors = true;
    // The text flags the cell is drawn with instead of its section's alignment.
    unsigned TextFlags = DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_END_ELLIPSIS;
    bool OwnFontAndFlags = false;
    TElCellStyleKind Style = ecsText;
    QPixmap Picture;
};

class TElTreeItem : public QTreeWidgetItem {
public:
    TElTreeItem();
    ~TElTreeItem() override;

    TCustomElTree *Owner() const;
    QString Text() const { return m_text; }
    void SetText(const QString &Value);
    // The texts of the columns other than the main one, in column order.
    QStringList ColumnText;
    // The text of a column: the main text, a column text, or "" when the item has fewer.
    QString CellText(int SectionIndex) const;

    int Level() const;
    TElTreeItem *Parent() const { return static_cast<TElTreeItem *>(parent()); }
    TElTreeItem *Child(int Index) const { return static_cast<TElTreeItem *>(child(Index)); }
    int Count() const { return childCount(); }
    bool HasChildren() const { return childCount() > 0; }
    // The position among the item's siblings.
    int Index() const;
    int AbsoluteIndex() const;
    bool Focused() const;
    bool Selected() const { return isSelected(); }
    void SetSelected(bool Value) { setSelected(Value); }
    bool Expanded() const { return isExpanded(); }
    void SetExpanded(bool Value) { setExpanded(Value); }
    bool Hidden() const { return isHidden(); }
    void SetHidden(bool Value) { setHidden(Value); }
    void MakeVisible();
    void RedrawItem();

    bool Cut = false;
    bool Bold = false;
    bool Italic = false;
    bool Underlined = false;
    bool StrikeOut = false;
    bool ParentColors = true;
    TColor Color = clWindowText;
    TColor BkColor = clWindow;
    bool ShowCheckBox = false;
    TElCheckBoxType CheckBoxType = ectCheckBox;
    TCheckBoxState CheckBoxState = cbUnchecked;
    bool CheckBoxEnabled = true;
    bool Checked() const { return CheckBoxState == cbChecked; }
    int ImageIndex = -1;
    int StateImageIndex = -1;
    int ImageIndex2 = -1;
    int StateImageIndex2 = -1;
    void *Data = nullptr;
    qint32 Tag = 0;
    QString Hint;

    bool UseStyles = false;
    TElCellStyle *MainStyle() { return &m_mainStyle; }
    // The style of a column (its own, else the main style); created with AddStyle.
    TElCellStyle *StyleOf(int SectionIndex);
    TElCellStyle *AddStyle(int SectionIndex);

    QVariant data(int column, int role) const override;

private:
    QString m_text;
    TElCellStyle m_mainStyle;
    QMap<int, TElCellStyle *> m_styles;
};

class TCustomElHintWindow : public QWidget {
    Q_OBJECT
public:
    explicit TCustomElHintWindow(QWidget *Parent = nullptr);
    QString Caption;
    bool RightToLeft = false;
    // Shows Text with its top-left at the global point At.
    void ActivateHint(const QPoint &At, const QString &Text, const QFont &Font);
    virtual void Paint(TCanvas &Canvas);
    TRect ClientRect() const { return TRect::FromQRect(rect()); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

class TCustomElTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit TCustomElTree(QWidget *Parent = nullptr, TCustomElHeader *Header = nullptr,
                           TCustomElHintWindow *HintWindow = nullptr);
    ~TCustomElTree() override;

    TCustomElHeader *Header() const { return m_header; }
    TElHeaderSection *AddSection(const QString &Text, int Width = 120);
    void SetShowColumns(bool Value);
    bool ShowColumns() const { return !m_header->isHidden(); }

    // Items in tree order, expanded or not. Kept as an index, rebuilt on first use after any
    // change of the items, so that reaching item i costs no walk from the start.
    int Count() const;
    TElTreeItem *Item(int AbsoluteIndex) const;
    TElTreeItem *AddItem(TElTreeItem *Parent, const QString &Text = QString());
    TElTreeItem *ItemFocused() const { return static_cast<TElTreeItem *>(currentItem()); }
    void SetItemFocused(TElTreeItem *Item) { setCurrentItem(Item); }
    TElTreeItem *DropTarget() const { return m_dropTarget; }
    // Whether the drag-over handler accepts a drop on the drop target.
    bool DropAllowed() const { return m_dropAllowed; }
    TElTreeItem *HotItem() const { return m_hotItem; }
    QList<TElTreeItem *> SelectedItems() const;

    void BeginUpdate();
    void EndUpdate();
    bool IsUpdating() const { return m_updateCount > 0; }

    int MainTreeColumn() const { return treePosition() < 0 ? 0 : treePosition(); }
    void SetMainTreeColumn(int Value) { setTreePosition(Value); }
    int ItemHeight() const { return m_itemHeight; }
    void SetItemHeight(int Value);
    int LeftPosition() const;
    void SetLeftPosition(int Value);
    int ClientWidth() const;
    // The row of an item in client coordinates (empty when it is not shown).
    TRect ItemRect(TElTreeItem *Item) const;
    void SetShowRoot(bool Value) { setRootIsDecorated(Value); }
    bool ShowRoot() const { return rootIsDecorated(); }

    bool OwnerDrawByColumn = true;
    QString OwnerDrawMask = QStringLiteral("~~@~~");
    bool RightAlignedText = false;
    bool RightAlignedTree = false;
    bool RowSelect = true;
    int SelectColumn = -1;
    bool HideSelection = false;
    bool BarStyle = false;
    bool Tracking = true;
    int DragTrgDrawMode = 1;
    bool DragAllowed() const { return m_dragAllowed; }
    void SetDragAllowed(bool Value);
    bool ShowLines = true;
    bool ShowButtons = true;
    bool ShowCheckboxes = false;
    bool ShowImages = true;
    TImageList *Images = nullptr;
    TImageList *Images2 = nullptr;
    bool ChangeStateImage = false;
    bool CustomPlusMinus = false;
    QPixmap PlusPicture;
    QPixmap MinusPicture;
    Qt::PenStyle LinesStyle = Qt::DotLine;
    TColor LinesColor = clBtnFace;
    bool HorizontalLines = false;
    bool VerticalLines = false;
    bool DoInplaceEdit = true;
    // A click on an item with children expands it.
    bool AutoExpand = false;
    // A click on a cell of the row already focused (not the first click of a double click)
    // asks to edit that cell. Off, so that lists that open something on a click never start
    // an editor by the mouse.
    bool ClickToEdit = false;
    bool FilteredVisibility = false;
    bool MultiSelect() const { return selectionMode() == QAbstractItemView::ExtendedSelection; }
    void SetMultiSelect(bool Value);
    TColor TextColor = clWindowText;
    TColor BkColor = clWindow;

    // Events, all with the grid as Sender.
    std::function<void(QObject *Sender, TElTreeItem *Item, int SectionIndex, TCanvas &Canvas,
                       const TRect &R)>
        OnItemDraw;
    std::function<void(QObject *Sender, TElTreeItem *Item, TElHeaderSection *Section,
                       TFieldTypes &CellType, bool &CanEdit)>
        OnTryEdit;
    std::function<void(QObject *Sender, TElTreeItem *Item, TElHeaderSection *Section,
                       QWidget *Combobox)>
        OnComboEditShow;
    std::function<void(QObject *Sender, TElTreeItem *Item, TElHeaderSection *Section,
                       QWidget *Control)>
        OnControlEditShow;
    std::function<void(QObject *Sender, TElTreeItem *Item, TElHeaderSection *Section)>
        OnEditRequest;
    std::function<void(QObject *Sender, TElTreeItem *Item, TElHeaderSection *Section, QString &Text,
                       bool &Accept)>
        OnValidateInplaceEdit;
    std::function<void(QObject *Sender, TElTreeItem *Item, TElHeaderSection *Section,
                       QWidget *Combo, bool &Accept)>
        OnValidateCombo;
    std::function<void(QObject *Sender, TElTreeItem *Item, TElHeaderSection *Section,
                       QWidget *Control, bool &Accept)>
        OnValidateControl;
    std::function<void(QObject *Sender)> OnEditFinish;
    // Key is the Qt key; set it to 0 to consume the key.
    std::function<void(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift)> OnKeyDown;
    std::function<void(QObject *Sender)> OnDblClick;
    // A mouse button pressed or the mouse moved over the items, after the grid's own handling;
    // X and Y in client coordinates.
    std::function<void(QObject *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                       int Y)>
        OnMouseDown;
    std::function<void(QObject *Sender, Qt::KeyboardModifiers Shift, int X, int Y)> OnMouseMove;
    // Asked for an item's second picture each time the grid draws or measures it, ImageIndex2
    // coming in as the item holds it; the item keeps the answer.
    std::function<void(QObject *Sender, TElTreeItem *Item, int &ImageIndex2)> OnItemPicture2;
    std::function<void(QObject *Sender, TElTreeItem *Dragged)> OnStartDrag;
    std::function<void(QObject *Sender, QObject *Source, int X, int Y, bool &Accept)> OnDragOver;
    std::function<void(QObject *Sender, QObject *Source, int X, int Y)> OnDragDrop;

    // The grid's own request to edit a cell: ends an edit in progress and starts this one.
    void EditItem(TElTreeItem *Item, int SectionIndex);
    bool IsEditing() const { return FEditing; }
    QWidget *InplaceEditor() const { return FInplaceEditor; }

    // The routines that draw and edit, supplied by the system's grid.
    virtual void DrawItemCells(TCanvas &Canvas, TElTreeItem *Item, const TRect &RowRect,
                               const TRect &ClipRect);
    virtual void DrawDragImageItem(TCanvas &Canvas, int Index, const TRect &R);
    virtual void StartInplaceEdit(TElTreeItem *Item, int SectionIndex);
    virtual void EndInplaceEdit(bool Cancel);

    // The view's own tree lines and expand button for an item, in the given rectangle.
    void DrawTreeBranches(QPainter *Painter, const TRect &R, TElTreeItem *Item) const;
    // The canvas font of the grid's font.
    void AssignGridFont(TCanvas &Canvas) const;
    // Builds the drag picture of the selected items, one row each.
    QPixmap DragImage();
    // The data of this grid's drags (of type ElTreeDragMimeType): it names the process and
    // the grid, so that the grid knows its own drags where the platform names no source.
    QByteArray DragData() const;
    TCustomElHintWindow *HintWindow() const { return m_hintWindow; }

protected:
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                 const QModelIndex &index) const override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool viewportEvent(QEvent *event) override;

    // Editing state: one editor at a time, with its own popup menu.
    QPointer<QWidget> FInplaceEditor;
    QPointer<QMenu> FInplaceMenu;
    TElTreeItem *FEditItem = nullptr;
    int FEditSection = -1;
    bool FSaveHideSelection = false;
    bool FEditing = false;
    bool FDestroying = false;
    // Set while the handlers of an ending edit run.
    bool FEnding = false;

private:
    TCustomElHeader *m_header;
    TCustomElHintWindow *m_hintWindow;
    int m_updateCount = 0;
    int m_itemHeight = 17;
    int m_sectionsAdded = 0;
    bool m_dragAllowed = false;
    bool m_dropAllowed = false;
    TElTreeItem *m_dropTarget = nullptr;
    TElTreeItem *m_hotItem = nullptr;
    QObject *DragSource(const QDropEvent *event) const;
    void InvalidateOrder() { m_orderValid = false; }
    void BuildOrder() const;
    mutable QList<TElTreeItem *> m_order;
    mutable bool m_orderValid = false;
    // The cell pressed on its already focused row, edited once no double click followed.
    QPersistentModelIndex m_clickCell;
    QTimer *m_clickTimer = nullptr;
    // The branch the last press expanded by AutoExpand: the double click that press began
    // leaves it expanded.
    QPersistentModelIndex m_autoExpanded;
};
