/*
 * Builds a tree list on Qt's tree widget, keeping texts, column settings and styles in its own
 * objects beside Qt's model. Painting enters through Qt's overrides, is wrapped in a canvas and
 * goes on to virtual routines. Header sections and the tree-order index are brought up to date
 * when they are asked for. Model signals drop the index and the pointers to hot, drop-target and
 * edited items before rows go, so code that removes items must let those signals through. Mouse
 * events pass viewportEvent first, which relies on seeing the current item before Qt changes it.
 */
#include "eltree/ElTreeGrid.h"

#include "vcl/AppException.h"

#include <QApplication>
#include <QDrag>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>

QString ElTreeDragMimeType()
{
    return QStringLiteral("application/x-orvix-eltree-items");
}

namespace {

const QString DragMime = ElTreeDragMimeType();

// Gives null for an item that is in no tree. The cast holds as long as these items are put into a
// TCustomElTree and not into a plain QTreeWidget.
TCustomElTree *TreeOf(const QTreeWidgetItem *item)
{
    return item ? static_cast<TCustomElTree *>(item->treeWidget()) : nullptr;
}

// Rows are as high as the grid says; editing is the grid's own, never the view's.
class TElTreeDelegate : public QStyledItemDelegate {
public:
    explicit TElTreeDelegate(TCustomElTree *tree) : QStyledItemDelegate(tree), m_tree(tree) {}
    // Keeps Qt's width but replaces the height, so a row is 17 pixels high by default whatever the
    // font needs.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), m_tree->ItemHeight());
    }
    // A null editor makes the view open none, even if its edit triggers are switched on.
    QWidget *createEditor(QWidget *, const QStyleOptionViewItem &,
                          const QModelIndex &) const override
    {
        return nullptr;
    }

private:
    TCustomElTree *m_tree;
};

} // namespace

// --- sections and header -------------------------------------------------------------------

void TElHeaderSection::SetText(const QString &Value)
{
    m_text = Value;
    // The text lives outside the model, so Qt sends no change signal for it and the repaint has to
    // be asked for here.
    m_owner->viewport()->update();
}

int TElHeaderSection::Width() const
{
    return m_owner->sectionSize(m_index);
}

void TElHeaderSection::SetWidth(int Value)
{
    m_owner->resizeSection(m_index, Value);
}

bool TElHeaderSection::Visible() const
{
    return !m_owner->isSectionHidden(m_index);
}

void TElHeaderSection::SetVisible(bool Value)
{
    m_owner->setSectionHidden(m_index, !Value);
}

int TElHeaderSection::Left() const
{
    // The position already includes the header's scroll offset, so it is negative for a section
    // scrolled off to the left.
    return m_owner->sectionViewportPosition(m_index);
}

TCustomElHeader::TCustomElHeader(QWidget *Parent) : QHeaderView(Qt::Horizontal, Parent)
{
    // Without tracking, move events come only while a button is held and the hot section would not
    // follow the mouse.
    setMouseTracking(true);
    setSectionsMovable(true);
    setStretchLastSection(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

TCustomElHeader::~TCustomElHeader()
{
    qDeleteAll(m_sections);
}

// Position counts columns as displayed and is mapped to the logical index under which sections are
// stored. If column 2 was dragged to the front, position 0 gives section 2. A position outside the
// header gives null.
TElHeaderSection *TCustomElHeader::Sections(int Position) const
{
    SyncSections();
    return m_sections.value(logicalIndex(Position));
}

int TCustomElHeader::SectionCount() const
{
    SyncSections();
    return int(m_sections.size());
}

TElHeaderSection *TCustomElHeader::SectionByIndex(int Index) const
{
    SyncSections();
    return m_sections.value(Index);
}

// Adds or deletes sections at the end until there is one for each model column. Sections that stay
// keep their settings, but a pointer to a section whose column was removed dangles after the next
// call. It is const because the getters and painting call it, hence the mutable list and the cast.
void TCustomElHeader::SyncSections() const
{
    auto *self = const_cast<TCustomElHeader *>(this);
    while (m_sections.size() < count())
        m_sections.append(new TElHeaderSection(self));
    while (m_sections.size() > count())
        delete m_sections.takeLast();
    for (qsizetype i = 0; i < m_sections.size(); ++i)
        m_sections[i]->m_index = int(i);
}

// Replaces Qt's section painting: wraps the painter in a canvas with the header's font and hands
// over to the virtual PaintSection. The save and restore keep font and brush changes from leaking
// into the next section.
void TCustomElHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    auto *self = const_cast<TCustomElHeader *>(this);
    TElHeaderSection *section = SectionByIndex(logicalIndex);
    if (!section || !rect.isValid())
        return;
    painter->save();
    TPainterCanvas canvas(painter);
    canvas.SetFontName(font().family());
    canvas.SetFontHeight(-QFontInfo(font()).pixelSize());
    self->PaintSection(canvas, section, TRect::FromQRect(rect));
    painter->restore();
}

// Paints from back to front: the fill colour, the style's frame over it, then the sort arrow.
// PaintSection draws the text after this, since the fill would cover it. A canvas without a
// QPainter gets the fill alone.
void TCustomElHeader::DrawSectionFrame(TCanvas &Canvas, TElHeaderSection *Section, const TRect &R)
{
    Canvas.SetBrushColor(Section->ParentColor ? Color : Section->Color);
    Canvas.FillRect(R);
    QPainter *painter = Canvas.Painter();
    if (!painter)
        return;
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = R.ToQRect();
    option.section = Section->Index();
    option.state |= QStyle::State_Raised;
    // Raised and sunken exclude each other, so one is removed before the other is set.
    if (m_pressed == Section->Index())
        option.state = (option.state & ~QStyle::State_Raised) | QStyle::State_Sunken;
    option.sortIndicator = Section->SortMode == hsmAscend    ? QStyleOptionHeader::SortUp
                           : Section->SortMode == hsmDescend ? QStyleOptionHeader::SortDown
                                                             : QStyleOptionHeader::None;
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
    if (option.sortIndicator != QStyleOptionHeader::None) {
        QStyleOptionHeader arrow = option;
        // The arrow takes 12 pixels and ends 4 before the right edge: with R.Right at 120 it
        // covers 104 to 116.
        arrow.rect = QRect(R.Right - 16, R.Top, 12, R.Height());
        style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, painter, this);
    }
}

void TCustomElHeader::PaintSection(TCanvas &Canvas, TElHeaderSection *Section, const TRect &R)
{
    DrawSectionFrame(Canvas, Section, R);
    TRect text = R;
    Canvas.DrawText(Section->Text(), text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
}

void TCustomElHeader::mouseMoveEvent(QMouseEvent *event)
{
    const int hot = logicalIndexAt(event->position().toPoint());
    // Repaints when the mouse crosses into another section, not on every move. Outside the
    // sections the index is -1, which also means no hot section.
    if (hot != m_hot) {
        m_hot = hot;
        viewport()->update();
    }
    QHeaderView::mouseMoveEvent(event);
}

void TCustomElHeader::mousePressEvent(QMouseEvent *event)
{
    // Set before the base class handles the press, so that a repaint during its handling already
    // shows the section sunken.
    m_pressed = logicalIndexAt(event->position().toPoint());
    viewport()->update();
    QHeaderView::mousePressEvent(event);
}

void TCustomElHeader::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressed = -1;
    viewport()->update();
    QHeaderView::mouseReleaseEvent(event);
}

void TCustomElHeader::leaveEvent(QEvent *event)
{
    m_hot = -1;
    viewport()->update();
    QHeaderView::leaveEvent(event);
}

// --- items -----------------------------------------------------------------------------------

TElTreeItem::TElTreeItem() : QTreeWidgetItem(QTreeWidgetItem::UserType)
{}

TElTreeItem::~TElTreeItem()
{
    // The column styles made by AddStyle belong to the item; the main style is a plain member and
    // needs no deletion.
    qDeleteAll(m_styles);
}

TCustomElTree *TElTreeItem::Owner() const
{
    return TreeOf(this);
}

void TElTreeItem::SetText(const QString &Value)
{
    m_text = Value;
    // Tells the view that the text changed; on an item outside a tree there is no model to notify.
    emitDataChanged();
}

// ColumnText leaves out the main column, so columns after it are shifted by one. With main column
// 1, section 0 reads ColumnText[0], section 1 the main text and section 2 ColumnText[1]. An index
// past the list gives an empty string.
QString TElTreeItem::CellText(int SectionIndex) const
{
    const TCustomElTree *tree = Owner();
    const int main = tree ? tree->MainTreeColumn() : 0;
    if (SectionIndex == main)
        return m_text;
    return ColumnText.value(SectionIndex < main ? SectionIndex : SectionIndex - 1);
}

// Lets Qt's own code, such as sorting and keyboard search, see the same texts that the grid draws;
// other roles still come from Qt's storage.
QVariant TElTreeItem::data(int column, int role) const
{
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return CellText(column);
    return QTreeWidgetItem::data(column, role);
}

// Counts the ancestors, so a top-level item has level 0.
int TElTreeItem::Level() const
{
    int level = 0;
    for (const QTreeWidgetItem *p = parent(); p; p = p->parent())
        ++level;
    return level;
}

// Top-level items have no parent item and are looked up in the tree itself; an item in no tree
// gives -1. The casts are needed because Qt's lookups take a non-const pointer.
int TElTreeItem::Index() const
{
    if (parent())
        return parent()->indexOfChild(const_cast<TElTreeItem *>(this));
    return treeWidget() ? treeWidget()->indexOfTopLevelItem(const_cast<TElTreeItem *>(this)) : -1;
}

// Searches the tree-order index from the start, so the cost grows with the position; avoid calling
// it for each item in a loop. Gives -1 for an item in no tree.
int TElTreeItem::AbsoluteIndex() const
{
    const TCustomElTree *tree = Owner();
    if (!tree)
        return -1;
    for (int i = 0, n = tree->Count(); i < n; ++i)
        if (tree->Item(i) == this)
            return i;
    return -1;
}

bool TElTreeItem::Focused() const
{
    const TCustomElTree *tree = Owner();
    return tree && tree->currentItem() == this;
}

void TElTreeItem::MakeVisible()
{
    // Opens the ancestors from the nearest up to the top, leaving the item's own expansion alone,
    // so that the row has a place to scroll to.
    for (QTreeWidgetItem *p = parent(); p; p = p->parent())
        p->setExpanded(true);
    if (TCustomElTree *tree = Owner())
        tree->scrollToItem(this);
}

void TElTreeItem::RedrawItem()
{
    if (TCustomElTree *tree = Owner())
        tree->viewport()->update(tree->visualItemRect(this));
}

// Never gives null: a column without a style of its own shares the main style, so changing the
// result there changes the other columns that fall back to it. Call AddStyle first for a style
// that can be changed alone.
TElCellStyle *TElTreeItem::StyleOf(int SectionIndex)
{
    const TCustomElTree *tree = Owner();
    if (tree && SectionIndex == tree->MainTreeColumn())
        return &m_mainStyle;
    return m_styles.value(SectionIndex, &m_mainStyle);
}

TElCellStyle *TElTreeItem::AddStyle(int SectionIndex)
{
    // The lookup inserts a null entry for a new column and the reference fills it in. A second
    // call for the same column returns the existing style with its settings.
    TElCellStyle *&style = m_styles[SectionIndex];
    if (!style)
        style = new TElCellStyle;
    return style;
}

// --- hint window -----------------------------------------------------------------------------

TCustomElHintWindow::TCustomElHintWindow(QWidget *Parent) : QWidget(Parent, Qt::ToolTip)
{
    // Keeps the keyboard focus in the window the user is working in while the hint is shown.
    setAttribute(Qt::WA_ShowWithoutActivating);
}

// Wraps the text at 400 pixels and sizes the window to the result plus a margin: text measuring
// 100 by 14 gives a window of 108 by 20. The final update repaints a hint that was already visible
// with its new text.
void TCustomElHintWindow::ActivateHint(const QPoint &At, const QString &Text, const QFont &Font)
{
    Caption = Text;
    setFont(Font);
    const QFontMetrics fm(Font);
    const QRect bounds = fm.boundingRect(QRect(0, 0, 400, 1000), Qt::TextWordWrap, Text);
    resize(bounds.width() + 8, bounds.height() + 6);
    move(At);
    show();
    update();
}

void TCustomElHintWindow::Paint(TCanvas &Canvas)
{
    TRect r = ClientRect();
    Canvas.DrawText(Caption, r, DT_NOPREFIX | DT_WORDBREAK);
}

void TCustomElHintWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The background is filled before the virtual Paint runs, so an override draws over it and
    // need not clear the window.
    painter.fillRect(rect(), palette().color(QPalette::ToolTipBase));
    TPainterCanvas canvas(&painter);
    canvas.SetFontName(font().family());
    canvas.SetFontHeight(-QFontInfo(font()).pixelSize());
    Paint(canvas);
}

// --- tree ------------------------------------------------------------------------------------

TCustomElTree::TCustomElTree(QWidget *Parent, TCustomElHeader *Header,
                             TCustomElHintWindow *HintWindow)
    : QTreeWidget(Parent), m_header(Header ? Header : new TCustomElHeader),
      m_hintWindow(HintWindow ? HintWindow : new TCustomElHintWindow)
{
    // Hands the header to the view, which becomes its parent and deletes it; a header passed in
    // must not be deleted by the caller.
    setHeader(m_header);
    // The window flag is repeated because setParent would otherwise turn the hint into a child
    // widget inside the grid. As its parent, the grid also deletes it.
    m_hintWindow->setParent(this, Qt::ToolTip);
    setIndentation(15);
    // Lets Qt measure one row and use its height for the rest, which suits the single height given
    // by the delegate.
    setUniformRowHeights(true);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    setColumnCount(1);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setItemDelegate(new TElTreeDelegate(this));

    // An item that goes takes every reference to it along.
    auto forget = [this](const QModelIndex &parent, int first, int last) {
        // Dropped on any removal, even of other rows; the next mouse or drag move finds the item
        // under the pointer again.
        m_hotItem = nullptr;
        m_dropTarget = nullptr;
        if (!FEditItem)
            return;
        if (FEnding) {
            // A handler of the ending edit rebuilds the grid: the edit just forgets its item.
            FEditItem = nullptr;
            return;
        }
        // The signal comes before the rows leave the model, so they can still be fetched by row
        // number.
        for (int row = first; row <= last; ++row) {
            QTreeWidgetItem *removed =
                parent.isValid() ? itemFromIndex(parent)->child(row) : topLevelItem(row);
            // Climbs from the edited item to the top, because removing a row takes its whole
            // subtree along. Removing rows 2 to 3 ends an edit on a grandchild of row 3 but leaves
            // one under row 5 running.
            for (QTreeWidgetItem *p = FEditItem; p; p = p->parent())
                if (p == removed) {
                    // Ended as cancelled, and the pointer is cleared here as well in case an
                    // override leaves it set.
                    EndInplaceEdit(true);
                    FEditItem = nullptr;
                    return;
                }
        }
    };
    // Any change of the items, or of their order, makes the tree-order index stale; it is
    // dropped before an item goes, so that nothing reads a freed one from it.
    const auto stale = [this] { InvalidateOrder(); };
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this, stale);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, stale);
    connect(model(), &QAbstractItemModel::rowsInserted, this, stale);
    connect(model(), &QAbstractItemModel::rowsMoved, this, stale);
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this, stale);
    connect(model(), &QAbstractItemModel::modelReset, this, stale);
    connect(model(), &QAbstractItemModel::layoutChanged, this, stale);
    // Connected after the stale slot for the same signal. Qt calls slots in the order of
    // connection, so the index is already dropped when an edit is ended from here.
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this, forget);
    // A reset, as from clear(), names no rows and takes every item, so an edit in progress is
    // ended without looking for its item. An edit that is already ending just loses its item, as
    // on removal.
    connect(model(), &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_hotItem = nullptr;
        m_dropTarget = nullptr;
        if (FEditItem && FEnding) {
            FEditItem = nullptr;
        } else if (FEditItem) {
            EndInplaceEdit(true);
            FEditItem = nullptr;
        }
    });
}

TCustomElTree::~TCustomElTree()
{
    FDestroying = true;
    // The items go with the model below; nothing of this grid may answer for them any more.
    disconnect(model(), nullptr, this, nullptr);
    // Deleted here, while the grid's own members still exist, and not later among the child
    // widgets. The QPointer is null when the editor has already gone, and deleting null does
    // nothing.
    delete FInplaceEditor.data();
}

TElHeaderSection *TCustomElTree::AddSection(const QString &Text, int Width)
{
    // A grid starts with the one column of its main texts: the first section takes it.
    if (m_sectionsAdded > 0)
        setColumnCount(m_sectionsAdded + 1);
    ++m_sectionsAdded;
    // Raising the column count made the header grow, and SectionByIndex creates the matching
    // section. The second call sets two columns and gets section 1.
    TElHeaderSection *section = m_header->SectionByIndex(m_sectionsAdded - 1);
    section->SetText(Text);
    section->SetWidth(Width);
    return section;
}

void TCustomElTree::SetShowColumns(bool Value)
{
    m_header->setHidden(!Value);
    // Without a header nobody sizes the columns: they reach the right edge, so that every part
    // of a row answers the mouse as its text does.
    m_header->setStretchLastSection(!Value);
}

// Rebuilds the index in one walk, parents before their children, with collapsed and hidden items
// included. The cast requires that items in this grid are TElTreeItem objects.
void TCustomElTree::BuildOrder() const
{
    if (m_orderValid)
        return;
    m_order.clear();
    for (QTreeWidgetItemIterator it(const_cast<TCustomElTree *>(this)); *it; ++it)
        m_order.append(static_cast<TElTreeItem *>(*it));
    m_orderValid = true;
}

int TCustomElTree::Count() const
{
    BuildOrder();
    return int(m_order.size());
}

// An index below 0 or past the end gives null.
TElTreeItem *TCustomElTree::Item(int AbsoluteIndex) const
{
    BuildOrder();
    return m_order.value(AbsoluteIndex, nullptr);
}

TElTreeItem *TCustomElTree::AddItem(TElTreeItem *Parent, const QString &Text)
{
    auto *item = new TElTreeItem;
    // Set before the item joins the tree, so its text is complete when the insertion signals go
    // out.
    item->SetText(Text);
    if (Parent)
        Parent->addChild(item);
    else
        addTopLevelItem(item);
    return item;
}

// Walks the tree so that the result is in tree order, which the drag picture depends on: DragImage
// and DrawDragImageItem fetch the list separately and must agree on each index.
QList<TElTreeItem *> TCustomElTree::SelectedItems() const
{
    QList<TElTreeItem *> result;
    for (QTreeWidgetItemIterator it(const_cast<TCustomElTree *>(this)); *it; ++it)
        if ((*it)->isSelected())
            result.append(static_cast<TElTreeItem *>(*it));
    return result;
}

// Calls may be nested: painting stops at the first and resumes when the last is matched. After two
// calls and one EndUpdate the count is 1 and the grid stays frozen.
void TCustomElTree::BeginUpdate()
{
    if (m_updateCount++ == 0)
        setUpdatesEnabled(false);
}

void TCustomElTree::EndUpdate()
{
    // An EndUpdate without a BeginUpdate is ignored, so the count never goes below zero.
    if (m_updateCount > 0 && --m_updateCount == 0) {
        setUpdatesEnabled(true);
        viewport()->update();
    }
}

void TCustomElTree::SetItemHeight(int Value)
{
    m_itemHeight = Value;
    // The rows are laid out again later, when the delegate reports the new height; several changes
    // in a row cost one layout.
    scheduleDelayedItemsLayout();
}

void TCustomElTree::SetDragAllowed(bool Value)
{
    m_dragAllowed = Value;
    setDragEnabled(Value);
    setAcceptDrops(Value);
    viewport()->setAcceptDrops(Value);
    setDragDropMode(Value ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
}

int TCustomElTree::LeftPosition() const
{
    return horizontalScrollBar()->value();
}

void TCustomElTree::SetLeftPosition(int Value)
{
    horizontalScrollBar()->setValue(Value);
}

int TCustomElTree::ClientWidth() const
{
    return viewport()->width();
}

TRect TCustomElTree::ItemRect(TElTreeItem *Item) const
{
    return TRect::FromQRect(visualItemRect(Item));
}

void TCustomElTree::SetMultiSelect(bool Value)
{
    setSelectionMode(Value ? QAbstractItemView::ExtendedSelection
                           : QAbstractItemView::SingleSelection);
}

// Maps bold and italic onto the canvas; the colour is the grid's TextColor and not the widget's
// palette.
void TCustomElTree::AssignGridFont(TCanvas &Canvas) const
{
    Canvas.SetFontName(font().family());
    Canvas.SetFontHeight(-QFontInfo(font()).pixelSize());
    TFontStyles style;
    if (font().bold())
        style |= fsBold;
    if (font().italic())
        style |= fsItalic;
    Canvas.SetFontStyle(style);
    Canvas.SetFontColor(TextColor);
}

// Does nothing while DoInplaceEdit is off. Otherwise the edit in progress is cancelled, not saved,
// before the new one starts, because the editing state holds one editor at a time.
void TCustomElTree::EditItem(TElTreeItem *Item, int SectionIndex)
{
    if (!DoInplaceEdit)
        return;
    try {
        EndInplaceEdit(true);
    } catch (...) {
        // Whatever ending the old edit raised, the new edit is what the user asked for.
    }
    StartInplaceEdit(Item, SectionIndex);
}

void TCustomElTree::DrawItemCells(TCanvas &Canvas, TElTreeItem *Item, const TRect &RowRect,
                                  const TRect &)
{
    AssignGridFont(Canvas);
    // Goes through the columns as displayed, so the logical index has to be looked up for each;
    // texts and section sizes are keyed by it.
    for (int i = 0; i < m_header->count(); ++i) {
        const int column = m_header->logicalIndex(i);
        if (m_header->isSectionHidden(column))
            continue;
        // The left edge comes from the header and includes scrolling; the right edge is added
        // next. A column at 100 with a width of 80 spans 100 to 180.
        TRect r{m_header->sectionViewportPosition(column), RowRect.Top, 0, RowRect.Bottom};
        r.Right = r.Left + m_header->sectionSize(column);
        Canvas.DrawText(Item->CellText(column), r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
}

void TCustomElTree::DrawDragImageItem(TCanvas &Canvas, int Index, const TRect &R)
{
    TRect r = R;
    Canvas.DrawText(SelectedItems().value(Index)->Text(), r, DT_SINGLELINE | DT_VCENTER);
}

// Editing is left to derived grids. These empty versions let the base grid call both without
// checking.
void TCustomElTree::StartInplaceEdit(TElTreeItem *, int)
{}

void TCustomElTree::EndInplaceEdit(bool)
{}

void TCustomElTree::DrawTreeBranches(QPainter *Painter, const TRect &R, TElTreeItem *Item) const
{
    if (!Painter || R.IsEmpty())
        return;
    drawBranches(Painter, R.ToQRect(), indexFromItem(Item));
}

// Takes the place of Qt's row painting without calling it, so the selection, tree lines and cells
// appear only as far as DrawItemCells draws them.
void TCustomElTree::drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    auto *item = static_cast<TElTreeItem *>(itemFromIndex(index));
    if (!item)
        return;
    painter->save();
    TPainterCanvas canvas(painter);
    TRect row = TRect::FromQRect(option.rect);
    // Widened to the full viewport, so the row can be filled beyond its last column. With columns
    // ending at 300 in a viewport of 500, Right becomes 500.
    row.Left = 0;
    row.Right = std::max(row.Right, viewport()->width());
    const_cast<TCustomElTree *>(this)->DrawItemCells(canvas, item, row,
                                                     TRect::FromQRect(viewport()->rect()));
    painter->restore();
}

void TCustomElTree::keyPressEvent(QKeyEvent *event)
{
    // The handler gets this copy by reference. Setting it to 0 stops both the grid's own handling
    // and, through accept, the parent widget's.
    int key = event->key();
    if (OnKeyDown)
        OnKeyDown(this, key, event->modifiers());
    if (key == 0) {
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void TCustomElTree::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The first press of this double click expanded the branch already: a double click
    // expands a collapsed branch once, as a single expansion does.
    const QModelIndex at = indexAt(event->position().toPoint());
    // The press recorded the index of column 0, so the clicked cell is moved to that column before
    // comparing; a double click on any cell of the row then matches.
    const bool expandedByPress = at.isValid() && m_autoExpanded.isValid() &&
                                 at.siblingAtColumn(0) == m_autoExpanded &&
                                 event->button() == Qt::LeftButton;
    const bool toggles = expandsOnDoubleClick();
    // Switched off just for the base call, which would otherwise collapse the branch again, and
    // restored right after it.
    if (expandedByPress)
        setExpandsOnDoubleClick(false);
    QTreeWidget::mouseDoubleClickEvent(event);
    setExpandsOnDoubleClick(toggles);
    m_autoExpanded = QPersistentModelIndex();
    if (OnDblClick)
        OnDblClick(this);
}

void TCustomElTree::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    QTreeWidgetItem *item = itemAt(at);
    // Remembered before the base class acts. The branch is expanded below only if it was collapsed
    // before and still is: a click on its button changes one of the two, and the press is then
    // left alone.
    const bool wasExpanded = item && item->isExpanded();
    QTreeWidget::mousePressEvent(event);
    // A press on the expand button has already toggled the branch; expanding it again would
    // leave no way to collapse it with the mouse.
    m_autoExpanded = QPersistentModelIndex();
    if (AutoExpand && item && event->button() == Qt::LeftButton && !wasExpanded &&
        !item->isExpanded() && item->childCount() > 0) {
        item->setExpanded(true);
        m_autoExpanded = indexFromItem(item);
    }
    if (OnMouseDown)
        OnMouseDown(this, event->button(), event->modifiers(), at.x(), at.y());
}

void TCustomElTree::mouseMoveEvent(QMouseEvent *event)
{
    auto *hot = static_cast<TElTreeItem *>(itemAt(event->position().toPoint()));
    if (hot != m_hotItem) {
        // Both the row left and the row entered are repainted, since each changes its look.
        if (m_hotItem)
            m_hotItem->RedrawItem();
        m_hotItem = hot;
        if (hot)
            hot->RedrawItem();
    }
    QTreeWidget::mouseMoveEvent(event);
    if (OnMouseMove) {
        const QPoint at = event->position().toPoint();
        OnMouseMove(this, event->modifiers(), at.x(), at.y());
    }
}

void TCustomElTree::leaveEvent(QEvent *event)
{
    if (m_hotItem)
        m_hotItem->RedrawItem();
    // Cleared after the redraw request; the paint comes later from the event loop and then finds
    // no hot item.
    m_hotItem = nullptr;
    QTreeWidget::leaveEvent(event);
}

QPixmap TCustomElTree::DragImage()
{
    const QList<TElTreeItem *> items = SelectedItems();
    const int rowHeight = m_itemHeight;
    int width = 0;
    // The widest text plus 40 pixels sets the width for all rows.
    for (TElTreeItem *item : items)
        width = std::max(width, fontMetrics().horizontalAdvance(item->Text()) + 40);
    // At least one pixel each way, because a pixmap of size zero is null and cannot be painted on.
    // Three selected rows of 17 give a height of 51, with the second row from 17 to 34.
    QPixmap pixmap(std::max(1, width), std::max(1, rowHeight * int(items.size())));
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    TPainterCanvas canvas(&painter);
    AssignGridFont(canvas);
    for (int i = 0; i < items.size(); ++i)
        DrawDragImageItem(canvas, i, Rect(0, i * rowHeight, width, (i + 1) * rowHeight));
    return pixmap;
}

// Two processes may have a grid at the same address, so the process number comes first to tell
// them apart.
QByteArray TCustomElTree::DragData() const
{
    return QByteArray::number(QCoreApplication::applicationPid()) + ':' +
           QByteArray::number(quintptr(this));
}

void TCustomElTree::startDrag(Qt::DropActions)
{
    if (!m_dragAllowed || !ItemFocused())
        return;
    // Runs before the picture and data are made, so a selection changed by the handler is what
    // gets dragged.
    if (OnStartDrag)
        OnStartDrag(this, ItemFocused());
    auto *drag = new QDrag(this);
    auto *mime = new QMimeData;
    mime->setData(DragMime, DragData());
    drag->setMimeData(mime);
    drag->setPixmap(DragImage());
    // Does not return until the drag ends, so drop handlers may already have changed the items by
    // then. Qt disposes of the drag object and its data.
    drag->exec(Qt::MoveAction);
}

// Qt names the source for drags within the application. Failing that, the data is compared with
// this grid's own; a drag from another process gives null, which the handlers receive as Source.
QObject *TCustomElTree::DragSource(const QDropEvent *event) const
{
    if (QObject *source = event->source())
        return source;
    return event->mimeData()->data(DragMime) == DragData() ? const_cast<TCustomElTree *>(this)
                                                           : nullptr;
}

void TCustomElTree::dragEnterEvent(QDragEnterEvent *event)
{
    // Checks the data type alone; whether a particular place takes the drop is decided on each
    // move.
    if (event->mimeData()->hasFormat(DragMime))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TCustomElTree::dragMoveEvent(QDragMoveEvent *event)
{
    const QPoint at = event->position().toPoint();
    auto *target = static_cast<TElTreeItem *>(itemAt(at));
    // Starts as true when the type fits and a handler exists, so a handler that leaves Accept
    // untouched accepts. Without a handler every drop is refused.
    bool accept = event->mimeData()->hasFormat(DragMime) && OnDragOver;
    if (accept)
        OnDragOver(this, DragSource(event), at.x(), at.y(), accept);
    if (target != m_dropTarget) {
        if (m_dropTarget)
            m_dropTarget->RedrawItem();
        m_dropTarget = target;
    }
    m_dropAllowed = accept;
    // Redrawn even when the target is the same row, because the handler's answer may have changed.
    if (target)
        target->RedrawItem();
    if (accept)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TCustomElTree::dragLeaveEvent(QDragLeaveEvent *event)
{
    if (m_dropTarget)
        m_dropTarget->RedrawItem();
    m_dropTarget = nullptr;
    event->accept();
}

void TCustomElTree::dropEvent(QDropEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (m_dropTarget)
        m_dropTarget->RedrawItem();
    // Cleared before the handler runs, since it may move or delete items. DropTarget() is
    // therefore null inside OnDragDrop, which has to find the item from X and Y.
    m_dropTarget = nullptr;
    if (OnDragDrop)
        OnDragDrop(this, DragSource(event), at.x(), at.y());
    event->acceptProposedAction();
}

// Watches clicks before the base class passes them to the mouse handlers. An edit needs three
// steps: a press on the current row, a release on the same cell, and a double-click interval with
// no second click.
bool TCustomElTree::viewportEvent(QEvent *event)
{
    if (ClickToEdit) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            const QModelIndex cell = indexAt(mouse->position().toPoint());
            // Only a row that had the focus before this press: the first click selects. A
            // press left of the tree column's content is on the branch's arrow or its lines:
            // it expands or collapses, and edits nothing.
            const int treeColumn = treePosition() < 0 ? header()->logicalIndex(0) : treePosition();
            // Qt's cell rectangle starts after the indentation. For a top-level row with root
            // buttons, unscrolled and in the leftmost column, it starts at 15, so a press at 7 is
            // on the branch.
            const bool onBranch = cell.isValid() && cell.column() == treeColumn &&
                                  mouse->position().toPoint().x() < visualRect(cell).left();
            // The current item is still the one from before this press, because the base class has
            // not seen the event yet. Any other press clears the cell and so calls off a waiting
            // edit.
            m_clickCell = mouse->button() == Qt::LeftButton && cell.isValid() && !onBranch &&
                                  itemFromIndex(cell) == currentItem()
                              ? QPersistentModelIndex(cell)
                              : QPersistentModelIndex();
            if (m_clickTimer)
                m_clickTimer->stop();
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // A release on another cell starts no timer, so dragging away from the cell does not
            // edit it.
            if (!m_clickCell.isValid() || indexAt(mouse->position().toPoint()) != m_clickCell)
                break;
            if (!m_clickTimer) {
                m_clickTimer = new QTimer(this);
                m_clickTimer->setSingleShot(true);
                connect(m_clickTimer, &QTimer::timeout, this, [this] {
                    // Copied and cleared before the edit starts, so events handled during the edit
                    // do not find the old click. The index is persistent and becomes invalid if
                    // its row is removed during the wait.
                    const QPersistentModelIndex cell = m_clickCell;
                    m_clickCell = QPersistentModelIndex();
                    if (!cell.isValid() || IsEditing())
                        return;
                    // Exceptions must not leave a slot called by Qt's event loop. An EAbort ends
                    // the attempt silently; other exceptions of the Exception class are shown.
                    try {
                        EditItem(static_cast<TElTreeItem *>(itemFromIndex(cell)), cell.column());
                    } catch (const EAbort &) {
                    } catch (const Exception &e) {
                        ApplicationShowException(e);
                    }
                });
            }
            m_clickTimer->start(QApplication::doubleClickInterval());
            break;
        }
        case QEvent::MouseButtonDblClick:
            // Clearing the cell also makes the release that follows the double click start no new
            // timer.
            m_clickCell = QPersistentModelIndex();
            if (m_clickTimer)
                m_clickTimer->stop();
            break;
        default:
            break;
        }
    }
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        auto *item = static_cast<TElTreeItem *>(itemAt(help->pos()));
        if (item && !item->Hint.isEmpty())
            m_hintWindow->ActivateHint(help->globalPos() + QPoint(0, 20), item->Hint, font());
        else
            m_hintWindow->hide();
        // Reported as handled in both cases, so Qt does not show a tooltip of its own as well.
        return true;
    }
    return QTreeWidget::viewportEvent(event);
}
