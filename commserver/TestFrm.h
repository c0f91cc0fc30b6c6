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

    explicit TTestForm(QWidget *parent = nullptr);
    ~TTestForm() override;

    void AddLines(const QStringList &Lines);
    void UpdateStatus();
    void Dispatch(TMessage &Message) override;

    HWND Handle() const { return FHandle; }
    QPlainTextEdit *Memo = nullptr;
    QStatusBar *StatusBar = nullptr;
    QLabel *Panels[3] = {};

protected:
    void FormCreate(QObject *Sender) override;
    void FormClose(QObject *Sender, TCloseAction &Action) override;
    void FormDestroy(QObject *Sender) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void StatusBarDblClick();
    void PlaceWindow();

    HWND FHandle = 0;
};

// The one log window; null while none exists.
extern TTestForm *TestForm;

// The key under the user's root that holds the window placements of the server.
inline const QString PortivaRegistryKey = QStringLiteral("\\Software\\Kolmar\\Orvix\\PORTIVA");
// Whether the log window was shown, not minimised, when the program last ended (Boolean). Only
// a program without a tray reads it: it opens the window as the user left it.
inline const QString LogsShownValue = QStringLiteral("LogsShown");
