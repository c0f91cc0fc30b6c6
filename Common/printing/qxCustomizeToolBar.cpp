#include "qxCustomizeToolBar.h"

#include "registry/Registry.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QToolBar>

#include <iterator>
#include <vector>

static const QString TitleCaption = QStringLiteral("Widoczne przyciski");
static const QString CustomizeCaption = QStringLiteral("Dostosuj pasek...");

// The check mark of the menu, drawn with "None" as its transparent colour; its third line is
// the colour of the mark: dark for a plain item, white for the highlighted one.
// clang-format off
static const char *const SmallCheckerXpm[] = {
    "16 16 2 1",
    "  c None",
    "# c #000000",
    "                ",
    "                ",
    "                ",
    "                ",
    "          #     ",
    "         ##     ",
    "    #   ###     ",
    "    ## ###      ",
    "    #####       ",
    "     ###        ",
    "      #         ",
    "                ",
    "                ",
    "                ",
    "                ",
    "                ",
};
// clang-format on

static QPixmap SmallChecker(const char *MarkColour)
{
    std::vector<const char *> xpm(std::begin(SmallCheckerXpm), std::end(SmallCheckerXpm));
    xpm[2] = MarkColour;
    return QPixmap(xpm.data());
}

// The program's bitmap resources by name.
static QPixmap LoadBitmapResource(const QString &Name)
{
    if (Name == QLatin1String("SMALLCHECKER"))
        return SmallChecker("# c #000000");
    if (Name == QLatin1String("SMALLCHECKERWHITE"))
        return SmallChecker("# c #FFFFFF");
    return QPixmap();
}

// Draws the customisation menu: a button item has a column for its check mark and one for
// its image before the caption; the title item is set off by its indent. Set on this menu
// only, so every other menu of the program keeps the usual look.
class TqxCustomizeMenuStyle : public QProxyStyle {
public:
    TqxCustomizeMenuStyle(QSize Images, bool WithCustomize, QPixmap Check, QPixmap CheckWhite)
        : FImageWidth(Images.isEmpty() ? 16 : Images.width()),
          FImageHeight(Images.isEmpty() ? 16 : Images.height()), FHasImages(!Images.isEmpty()),
          FWithCustomize(WithCustomize), FCheck(std::move(Check)),
          FCheckWhite(std::move(CheckWhite))
    {}

    QSize sizeFromContents(ContentsType Type, const QStyleOption *Option, const QSize &Size,
                           const QWidget *Widget) const override
    {
        QSize result = QProxyStyle::sizeFromContents(Type, Option, Size, Widget);
        if (Type == CT_MenuItem) {
            const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(Option);
            if (item && IsButtonItem(item))
                result += QSize(3 * FImageWidth, 2);
            else if (item && IsTitleItem(item))
                result.rwidth() += 32;
        }
        return result;
    }

    void drawControl(ControlElement Element, const QStyleOption *Option, QPainter *Painter,
                     const QWidget *Widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(Option);
        if (Element == CE_MenuItem && item && IsButtonItem(item))
            DrawButtonItem(item, Painter);
        else if (Element == CE_MenuItem && item && IsTitleItem(item))
            DrawTitleItem(item, Painter, Widget);
        else
            QProxyStyle::drawControl(Element, Option, Painter, Widget);
    }

private:
    // Only the buttons' items carry a check state.
    static bool IsButtonItem(const QStyleOptionMenuItem *Item)
    {
        return Item->menuItemType != QStyleOptionMenuItem::Separator &&
               Item->checkType != QStyleOptionMenuItem::NotCheckable;
    }

    static bool IsTitleItem(const QStyleOptionMenuItem *Item)
    {
        return Item->menuItemType != QStyleOptionMenuItem::Separator &&
               Item->checkType == QStyleOptionMenuItem::NotCheckable && Item->text == TitleCaption;
    }

    static bool IsSelected(const QStyleOptionMenuItem *Item)
    {
        return (Item->state & State_Selected) && (Item->state & State_Enabled);
    }

    void FillItem(const QStyleOptionMenuItem *Item, QPainter *Painter) const
    {
        Painter->fillRect(Item->rect,
                          IsSelected(Item) ? Item->palette.highlight() : Item->palette.window());
        QPalette::ColorGroup group =
            (Item->state & State_Enabled) ? QPalette::Active : QPalette::Disabled;
        Painter->setPen(Item->palette.color(group, IsSelected(Item) ? QPalette::HighlightedText
                                                                    : QPalette::WindowText));
        Painter->setFont(Item->font);
    }

    void DrawButtonItem(const QStyleOptionMenuItem *Item, QPainter *Painter) const
    {
        Painter->save();
        FillItem(Item, Painter);
        const QRect &r = Item->rect;
        if (Item->checked)
            Painter->drawPixmap(r.left(), r.top() + 1, IsSelected(Item) ? FCheckWhite : FCheck);
        if (FHasImages && !Item->icon.isNull()) {
            const QPixmap image = Item->icon.pixmap(QSize(FImageWidth, FImageHeight));
            Painter->drawPixmap(QRect(r.left() + 3 * (FImageWidth / 2),
                                      r.top() + (r.height() - FImageHeight) / 2, FImageWidth,
                                      FImageHeight),
                                image);
        }
        QString caption = Item->text;
        caption.remove(QLatin1Char('&'));
        Painter->drawText(r.adjusted(3 * FImageWidth, 1, 0, 0),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption);
        Painter->restore();
    }

    void DrawTitleItem(const QStyleOptionMenuItem *Item, QPainter *Painter,
                       const QWidget *Widget) const
    {
        Painter->save();
        FillItem(Item, Painter);
        QString caption = Item->text;
        caption.remove(QLatin1Char('&'));
        const QRect &r = Item->rect;
        // As a heading of the list below it the title ends in ":"; as the entry that opens
        // the list it stands alone, further left.
        if (FWithCustomize)
            Painter->drawText(r.adjusted(16, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop, caption);
        else
            Painter->drawText(r.adjusted(24, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                              caption + QLatin1Char(':'));
        if (Item->menuItemType == QStyleOptionMenuItem::SubMenu) {
            QStyleOption arrow = *Item;
            const int size = r.height() / 2;
            arrow.rect = QRect(r.right() - size - 4, r.top() + (r.height() - size) / 2, size, size);
            QProxyStyle::drawPrimitive(PE_IndicatorArrowRight, &arrow, Painter, Widget);
        }
        Painter->restore();
    }

    int FImageWidth;
    int FImageHeight;
    bool FHasImages;
    bool FWithCustomize;
    QPixmap FCheck;
    QPixmap FCheckWhite;
};

static void PrepareMenu(QMenu *Menu, QStyle *Style)
{
    Menu->setStyle(Style);
    // The menu holds exactly the items built for it, consecutive separators included.
    Menu->setSeparatorsCollapsible(false);
}

TqxCustomizeToolBar::TqxCustomizeToolBar(QObject *AOwner, QToolBar *AToolBar, QSize AImages,
                                         bool AWithCustomize)
    : QObject(AOwner), AWithCustomize(AWithCustomize), AToolBar(AToolBar), AImages(AImages)
{
    FCheckBitmap = LoadBitmapResource(QStringLiteral("SMALLCHECKER"));
    FCheckWhiteBitmap = LoadBitmapResource(QStringLiteral("SMALLCHECKERWHITE"));
    auto *style =
        new TqxCustomizeMenuStyle(AImages, AWithCustomize, FCheckBitmap, FCheckWhiteBitmap);
    style->setParent(this);

    FPopupMenu = new QMenu(qobject_cast<QWidget *>(AOwner));
    PrepareMenu(FPopupMenu, style);
    if (AWithCustomize) {
        FListMenu = new QMenu(TitleCaption, FPopupMenu);
        PrepareMenu(FListMenu, style);
        FPopupMenu->addMenu(FListMenu);
        FPopupMenu->addSeparator();
        // Kept for the menu's shape; there is no customisation dialog behind it.
        FPopupMenu->addAction(CustomizeCaption);
    }
}

TqxCustomizeToolBar::~TqxCustomizeToolBar()
{
    // The menu may outlive this object under its owner; it must not keep the style it is
    // drawn with after that style is gone.
    delete FPopupMenu;
}

void TqxCustomizeToolBar::Popup(QAction *Button, int X, int Y)
{
    if (!FPopupMenu)
        return;
    QMenu *list = AWithCustomize ? FListMenu : FPopupMenu.data();
    list->clear();
    if (!AWithCustomize) {
        list->addAction(TitleCaption)->setEnabled(false);
        list->addSeparator();
    }
    if (AToolBar) {
        const QList<QAction *> buttons = AToolBar->actions();
        for (int index = 0; index < buttons.size(); ++index) {
            QAction *button = buttons[index];
            if (button == Button)
                continue;
            QAction *item;
            if (button->isSeparator()) {
                item = list->addSeparator();
            } else {
                QString caption = button->text();
                caption.remove(QLatin1Char('&'));
                item = list->addAction(caption);
                if (!AImages.isEmpty())
                    item->setIcon(button->icon());
                item->setCheckable(true);
                item->setChecked(button->isVisible());
                connect(item, &QAction::triggered, this, [this, index] { ToggleButton(index); });
            }
            item->setData(index);
        }
    }
    FPopupMenu->popup(QPoint(X, Y));
}

void TqxCustomizeToolBar::ToggleButton(int Index)
{
    if (!AToolBar)
        return;
    const QList<QAction *> buttons = AToolBar->actions();
    // The bar may have changed since the menu was built.
    if (Index >= 0 && Index < buttons.size())
        buttons[Index]->setVisible(!buttons[Index]->isVisible());
}

static QString VisibleValueName(const QAction *Button)
{
    return QStringLiteral("%1.%2").arg(Button->objectName(), QStringLiteral("Visible"));
}

void TqxCustomizeToolBar::LoadSettings()
{
    if (!AToolBar || FRegistryKey.isEmpty())
        return;
    // A damaged or unreadable store leaves the buttons as the window built them.
    try {
        TRegistry registry(KEY_READ);
        registry.RootKey = HKEY_CURRENT_USER;
        if (!registry.KeyExists(FRegistryKey) || !registry.OpenKeyReadOnly(FRegistryKey))
            return;
        for (QAction *button : AToolBar->actions()) {
            if (button->objectName().isEmpty())
                continue;
            const QString name = VisibleValueName(button);
            try {
                if (registry.ValueExists(name))
                    button->setVisible(registry.ReadBool(name));
            } catch (const ERegistryException &) {
                // A value of another type: this button keeps its visibility, the rest load.
            }
        }
    } catch (const ERegistryException &) {
    }
}

void TqxCustomizeToolBar::SaveSettings()
{
    if (!AToolBar || FRegistryKey.isEmpty())
        return;
    // The layout is a convenience: a store that cannot be written is left as it is, and the
    // window closes without a message.
    try {
        TRegistry registry(KEY_ALL_ACCESS);
        registry.RootKey = HKEY_CURRENT_USER;
        if (!registry.OpenKey(FRegistryKey, true))
            return;
        for (QAction *button : AToolBar->actions()) {
            if (!button->objectName().isEmpty())
                registry.WriteBool(VisibleValueName(button), button->isVisible());
        }
    } catch (const ERegistryException &) {
    }
}
