#include "TestFrm.h"

#include "desktop/ApplicationWindow.h"
#include "registry/Registry.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <mutex>
#include <utility>

TTestForm *TestForm = nullptr;

namespace {

std::mutex countsLock;
TServerCountsFunction &CountsFunction()
{
    static TServerCountsFunction function;
    return function;
}

int MemoLineCount(const QPlainTextEdit *Memo)
{
    const QTextDocument *doc = Memo->document();
    return doc->isEmpty() ? 0 : doc->blockCount();
}

} // namespace

void SetServerCountsFunction(TServerCountsFunction Function)
{
    std::lock_guard guard(countsLock);
    CountsFunction() = std::move(Function);
}

TTestForm::TTestForm(QWidget *parent) : TqxBaseForm(parent)
{
    setObjectName(QStringLiteral("TestForm"));
    setWindowOpacity(1.0);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    // Nobody can undo in a read-only memo, but the document would record every append and
    // every trim for ever: a server that logs all day would grow by hundreds of megabytes.
    Memo->setUndoRedoEnabled(false);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setCentralWidget(Memo);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    const int widths[3] = {80, 120, 50};
    for (int i = 0; i < 3; ++i) {
        Panels[i] = new QLabel(StatusBar);
        Panels[i]->setAlignment(Qt::AlignCenter);
        Panels[i]->setMinimumWidth(widths[i]);
        Panels[i]->setFrameStyle(QFrame::Panel | (i == 1 ? QFrame::Raised : QFrame::Sunken));
        Panels[i]->installEventFilter(this);
        StatusBar->addWidget(Panels[i], i == 2 ? 1 : 0);
    }
    Panels[1]->setText(QCoreApplication::translate("TestFrm", "Clear - DoubleClick"));
    StatusBar->installEventFilter(this);
    setStatusBar(StatusBar);

    FDrawTimer = new QTimer(this);
    FDrawTimer->setSingleShot(true);
    FDrawTimer->setInterval(DrawIntervalMs);
    connect(FDrawTimer, &QTimer::timeout, this, &TTestForm::DrawQueuedLines);

    FHandle = AllocateHWnd(
        this, [this](TMessage &Message) { Dispatch(Message); }, true);
    TestForm = this;
    FormCreate(this);
}

TTestForm::~TTestForm()
{
    FormDestroy(this);
}

void TTestForm::FormCreate(QObject *)
{
    SetCaption(ApplicationTitle());
    PlaceWindow();
    UpdateStatus();
}

void TTestForm::PlaceWindow()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    int width = area.width() * 2 / 3;
    int height = area.height() / 3;
    int left = area.left() + area.width() - width;
    int top = area.top() + area.height() - height;
    const QRect defaults(left, top, width, height);
    SetWindowBounds(this, defaults);
    try {
        TRegistry reg(KEY_READ);
        reg.RootKey = HKEY_CURRENT_USER;
        if (!reg.OpenKeyReadOnly(PortivaRegistryKey))
            return;
        // Read all four first: one unreadable value leaves the whole default in force.
        int values[4] = {top, left, width, height};
        const char *names[4] = {"LogsTop", "LogsLeft", "LogsWidth", "LogsHeight"};
        for (int i = 0; i < 4; ++i) {
            if (reg.ValueExists(QLatin1String(names[i])))
                values[i] = reg.ReadInteger(QLatin1String(names[i]));
        }
        // Left where the screen has since shrunk or gone, the window comes back into view.
        SetWindowBounds(this, FitToWorkArea(QRect(values[1], values[0], values[2], values[3]),
                                            minimumSizeHint(), defaults));
    } catch (const Exception &) {
        // A placement that cannot be read is no reason to keep the window from opening.
    }
}

void TTestForm::UpdateStatus()
{
    TServerCounts counts;
    {
        std::lock_guard guard(countsLock);
        if (CountsFunction())
            counts = CountsFunction()();
    }
    Panels[0]->setText(QStringLiteral("O:%1/I:%2/C:%3")
                           .arg(counts.Objects)
                           .arg(counts.Channels)
                           .arg(counts.Ports));
}

void TTestForm::AddLines(const QStringList &Lines)
{
    // Lines still queued come first.
    QueueLines(Lines);
    DrawQueuedLines();
}

void TTestForm::QueueLines(const QStringList &Lines)
{
    if (Lines.isEmpty())
        return;
    if (!FQueuedNewest.isEmpty()) {
        FQueuedOlder += FQueuedNewest;
        if (FQueuedOlder.size() > MaxLines)
            FQueuedOlder.erase(FQueuedOlder.begin(),
                               FQueuedOlder.begin() + (FQueuedOlder.size() - MaxLines));
    }
    FQueuedNewest = Lines;
    if (!FDrawTimer->isActive())
        FDrawTimer->start();
}

void TTestForm::DrawQueuedLines()
{
    FDrawTimer->stop();
    if (FQueuedNewest.isEmpty())
        return;
    const QStringList older = std::exchange(FQueuedOlder, {});
    const QStringList newest = std::exchange(FQueuedNewest, {});
    AppendLines(older, newest);
}

void TTestForm::AppendLines(const QStringList &Older, const QStringList &Newest)
{
    Memo->setUpdatesEnabled(false);
    try {
        // Batch by batch, each trims the memo to MaxLines before it: before the newest, what
        // is left is the last MaxLines lines of the memo and the older batches together.
        const int excess = MemoLineCount(Memo) + int(Older.size()) - MaxLines;
        if (excess > 0) {
            // One edit for all the lines that go: deleting them one by one is quadratic.
            QTextCursor cursor(Memo->document());
            cursor.movePosition(QTextCursor::Start);
            if (excess >= MemoLineCount(Memo))
                cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            else
                cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
            cursor.removeSelectedText();
        }
        // One append for the lines of all the batches: each would lay out and scroll again.
        Memo->appendPlainText((Older + Newest).join(QLatin1Char('\n')));
    } catch (...) {
        Memo->setUpdatesEnabled(true);
        throw;
    }
    Memo->setUpdatesEnabled(true);
    Memo->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

void TTestForm::Dispatch(TMessage &Message)
{
    if (Message.Msg == WM_USER + 48)
        UpdateStatus();
    else
        TqxBaseForm::Dispatch(Message);
}

bool TTestForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick &&
        (watched == StatusBar || (watched->parent() == StatusBar && watched->isWidgetType()))) {
        StatusBarDblClick();
        return true;
    }
    return TqxBaseForm::eventFilter(watched, event);
}

void TTestForm::StatusBarDblClick()
{
    FQueuedOlder.clear();
    FQueuedNewest.clear();
    FDrawTimer->stop();
    Memo->clear();
}

void TTestForm::FormClose(QObject *, TCloseAction &Action)
{
    Action = MinimizeOnClose ? caMinimize : caHide;
}

void TTestForm::FormDestroy(QObject *)
{
    try {
        TRegistry reg;
        reg.RootKey = HKEY_CURRENT_USER;
        if (reg.OpenKey(PortivaRegistryKey, true)) {
            const QRect bounds = frameGeometry();
            reg.WriteInteger(QStringLiteral("LogsTop"), bounds.top());
            reg.WriteInteger(QStringLiteral("LogsLeft"), bounds.left());
            reg.WriteInteger(QStringLiteral("LogsWidth"), bounds.width());
            reg.WriteInteger(QStringLiteral("LogsHeight"), bounds.height());
            reg.WriteBool(LogsShownValue, isVisible() && !isMinimized());
        }
    } catch (const Exception &) {
        // The placement is a convenience; losing it must not disturb the program's end.
    }
    if (TestForm == this)
        TestForm = nullptr;
}
