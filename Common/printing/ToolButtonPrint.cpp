/*
 * Turns clicks on a tool button and its drop-down menu into calls of handlers that the owning
 * window sets. The constructor builds the menu once; each item remembers which handler member it
 * belongs to, and the item states are refreshed each time the menu is about to open. Without a
 * handler a click does nothing.
 */
#include "ToolButtonPrint.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>

TToolButtonPrint::TToolButtonPrint(QWidget *AOwner) : QToolButton(AOwner)
{
    setText(QStringLiteral("Drukuj"));
    setToolTip(QStringLiteral("Drukuj dokument"));
    // The arrow opens the menu, the button itself prints at once.
    setPopupMode(QToolButton::MenuButtonPopup);

    // Must exist before the first AddItem call, which adds its action to this menu.
    FPopupMenu = new QMenu(this);
    FPreviewItem =
        AddItem(QStringLiteral("Podgląd wydruku ..."), &TToolButtonPrint::FOnClickPreview);
    FPrintItem = AddItem(QStringLiteral("Drukuj ..."), &TToolButtonPrint::FOnClickPrint);
    FSetupItem =
        AddItem(QStringLiteral("Ustawienia wydruku ..."), &TToolButtonPrint::FOnClickSetup);
    FExportItem =
        AddItem(QStringLiteral("Export do pliku ... (*.txt)"), &TToolButtonPrint::FOnClickExport);
    setMenu(FPopupMenu);

    connect(FPopupMenu, &QMenu::aboutToShow, this, &TToolButtonPrint::MenuPopup);
    connect(this, &QToolButton::clicked, this, [this] {
        if (FOnClickPrint)
            FOnClickPrint(this);
    });
}

QAction *TToolButtonPrint::AddItem(const QString &Caption,
                                   const TNotifyEvent TToolButtonPrint::*Handler)
{
    QAction *item = FPopupMenu->addAction(Caption);
    // The handler is looked up at click time, so one set after creation still applies.
    connect(item, &QAction::triggered, this, [this, item, Handler] {
        // Calling an empty std::function would throw std::bad_function_call out of a Qt slot,
        // hence the test.
        if (this->*Handler)
            (this->*Handler)(item);
    });
    return item;
}

QAction *TToolButtonPrint::PlaceOnToolBar(QToolBar *ToolBar)
{
    // The tool bar takes ownership of the button here. The values below are copied once, so set
    // caption, icon and object name before this call; later changes do not reach the action.
    QAction *action = ToolBar->addWidget(this);
    action->setText(text());
    action->setIcon(icon());
    action->setObjectName(objectName());
    return action;
}

void TToolButtonPrint::MenuPopup()
{
    // Starting from true at each opening keeps an item disabled last time from staying so.
    bool previewEnable = true, previewVisible = true;
    bool setupEnable = true, setupVisible = true;
    bool exportEnable = true, exportVisible = true;
    if (FOnPopup)
        FOnPopup(previewEnable, previewVisible, setupEnable, setupVisible, exportEnable,
                 exportVisible);
    FPreviewItem->setEnabled(previewEnable);
    FPreviewItem->setVisible(previewVisible);
    FSetupItem->setEnabled(setupEnable);
    FSetupItem->setVisible(setupVisible);
    FExportItem->setEnabled(exportEnable);
    FExportItem->setVisible(exportVisible);
}
