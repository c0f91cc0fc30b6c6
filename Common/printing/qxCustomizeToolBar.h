#pragma once
// A pop-up menu that lists the buttons of a tool bar with check marks, lets the user hide or
// show each one, and keeps the choice in the user's registry.
//
// A button is an action of the QToolBar: its index is its position in actions(), its name the
// action's objectName. Give every action a stable name: an action without one is listed but
// its visibility is neither stored nor restored.
//
//   FCustomizer = new TqxCustomizeToolBar(this, ToolBar1, ToolBar1->iconSize(), false);
//   FCustomizer->SetRegistryKey(OrvixRegistryKey + "\\SiteList\\" + ToolBar1->objectName());
//   FCustomizer->LoadSettings();
//   ...
//   FCustomizer->Popup(nullptr, globalPos.x(), globalPos.y());

#include <QMenu>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QToolBar>

class QAction;

class TqxCustomizeToolBar : public QObject {
    Q_OBJECT
public:
    // AImages is the size of the buttons' images drawn beside their names; an empty size
    // draws no images. With AWithCustomize the list is a submenu of "Widoczne przyciski",
    // followed by "Dostosuj pasek...". The menu belongs to AOwner when that is a widget.
    TqxCustomizeToolBar(QObject *AOwner, QToolBar *AToolBar, QSize AImages, bool AWithCustomize);
    ~TqxCustomizeToolBar() override;

    // The key under HKEY_CURRENT_USER that keeps one "<name>.Visible" value per button.
    void SetRegistryKey(const QString &Value) { FRegistryKey = Value; }

    void LoadSettings();
    void SaveSettings();

    // Rebuilds the list without Button (the one that opened the menu, so that it cannot hide
    // itself; may be null) and opens the menu at the screen point (X, Y).
    void Popup(QAction *Button, int X, int Y);

    QMenu *PopupMenu() const { return FPopupMenu; }

private:
    void ToggleButton(int Index);

    bool AWithCustomize;
    QPointer<QToolBar> AToolBar;
    QSize AImages;
    QPointer<QMenu> FPopupMenu;
    QMenu *FListMenu = nullptr;
    QPixmap FCheckBitmap;
    QPixmap FCheckWhiteBitmap;
    QString FRegistryKey;
};
