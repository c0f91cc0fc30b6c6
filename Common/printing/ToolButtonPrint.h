#pragma once
// A tool-bar button with a drop-down arrow that gathers the print commands of a window:
// preview, print, page set-up and text export. The button's own click prints.
//
//   auto *print = new TToolButtonPrint(this);
//   print->setObjectName(QStringLiteral("ToolButtonPrint1"));
//   print->PlaceOnToolBar(toolBar);
//   print->SetOnClickPrint([this](QObject *) { PrintDocument(); });

#include <QToolButton>
#include <functional>

class QAction;
class QMenu;
class QToolBar;

// Called before the menu opens, with every flag true; the flags it leaves false disable or
// hide the preview, set-up and export items.
using TtbPrintPopupEvent =
    std::function<void(bool &APreviewEnable, bool &APreviewVisible, bool &ASetupEnable,
                       bool &ASetupVisible, bool &AExportEnable, bool &AExportVisible)>;

class TToolButtonPrint : public QToolButton {
    Q_OBJECT
public:
    // Sender is the menu item clicked, or the button itself for its own click.
    using TNotifyEvent = std::function<void(QObject *Sender)>;

    explicit TToolButtonPrint(QWidget *AOwner = nullptr);

    // Adds the button to the tool bar and gives the tool bar's action for it the button's
    // caption, icon and object name, so that the bar's customisation lists the button and
    // stores its visibility under that name. Returns that action.
    QAction *PlaceOnToolBar(QToolBar *ToolBar);

    TNotifyEvent OnClickPreview() const { return FOnClickPreview; }
    void SetOnClickPreview(TNotifyEvent Value) { FOnClickPreview = std::move(Value); }
    // The print item and the button's own click share one handler.
    TNotifyEvent OnClickPrint() const { return FOnClickPrint; }
    void SetOnClickPrint(TNotifyEvent Value) { FOnClickPrint = std::move(Value); }
    TNotifyEvent OnClickSetup() const { return FOnClickSetup; }
    void SetOnClickSetup(TNotifyEvent Value) { FOnClickSetup = std::move(Value); }
    TNotifyEvent OnClickExport() const { return FOnClickExport; }
    void SetOnClickExport(TNotifyEvent Value) { FOnClickExport = std::move(Value); }
    TtbPrintPopupEvent OnPopup() const { return FOnPopup; }
    void SetOnPopup(TtbPrintPopupEvent Value) { FOnPopup = std::move(Value); }

private:
    void MenuPopup();
    QAction *AddItem(const QString &Caption, const TNotifyEvent TToolButtonPrint::*Handler);

    QMenu *FPopupMenu;
    QAction *FPreviewItem;
    QAction *FPrintItem;
    QAction *FSetupItem;
    QAction *FExportItem;
    TNotifyEvent FOnClickPreview;
    TNotifyEvent FOnClickPrint;
    TNotifyEvent FOnClickSetup;
    TNotifyEvent FOnClickExport;
    TtbPrintPopupEvent FOnPopup;
};
