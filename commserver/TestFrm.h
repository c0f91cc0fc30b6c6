#pragma once
// The traffic log window: the lines the port objects log, fed in batches by the tray form,
// and the server's object counts in the status bar.

#include "Common/qxBaseFrm.h"
#include "desktop/ApplicationWindow.h"

#include <QStringList>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QStatusBar;

// The live objects of the bus server, the registered channels and the shared ports.
struct TServerCounts {
    int Objects = 0;
    int Channels = 0;
    int Ports = 0;
};
using TServerCountsFunction = std::function<TServerCounts()>;
// The program names where the counts come from; without it they are all 0.
void SetServerCountsFunction(TServerCountsFunction Function);

class TTestForm : public TqxBaseForm {
    Q_OBJECT

public:
    // The memo keeps this many lines before a batch is appended.
    static constexpr int MaxLines = 500;

    // How often queued lines are drawn: a person reads no faster, and a window that drew every
    // line of a busy server would answer nobody meanwhile.
    static constexpr int DrawIntervalMs = 200;

    explicit TTestForm(QWidget *parent = nullptr);
    ~TTestForm() override;

    // Appends a batch now.
    void AddLines(const QStringList &Lines);
    // Appends a batch with the next drawing: what the memo shows then is what AddLines of
    // every batch queued meanwhile would have left, drawn in one go.
    void QueueLines(const QStringList &Lines);
    // Draws what is queued now.
    void DrawQueuedLines();
    void UpdateStatus();
    void Dispatch(TMessage &Message) override;

    HWND Handle() const { return FHandle; }
    QPlainTextEdit *Memo = nullptr;
    QStatusBar *StatusBar = nullptr;
    QLabel *Panels[3] = {};
    // Where the desktop has no tray to bring the window back by, closing it minimises it.
    bool MinimizeOnClose = false;

protected:
    void FormCreate(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void FormDestroy(QObject *Sender) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void StatusBarDblClick();
    void PlaceWindow();
    // Trims the memo as a batch of Older would, then appends Older and Newest in one edit.
    void AppendLines(const QStringList &Older, const QStringList &Newest);

    HWND FHandle = 0;
    class QTimer *FDrawTimer = nullptr;
    // The lines of the queued batches before the newest, at most MaxLines of them (older ones
    // would be trimmed away before the newest batch anyway), and the newest batch.
    QStringList FQueuedOlder;
    QStringList FQueuedNewest;
};

// The one log window; null while none exists.
extern TTestForm *TestForm;

// The key under the user's root that holds the window placements of the server.
inline const QString PortivaRegistryKey = QStringLiteral("\\Software\\Kolmar\\Orvix\\PORTIVA");
// Whether the log window was shown, not minimised, when the program last ended (Boolean). Only
// a program without a tray reads it: it opens the window as the user left it.
inline const QString LogsShownValue = QStringLiteral("LogsShown");
