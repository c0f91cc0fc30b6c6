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
#include <mutex>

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
    SetWindowBounds(this, QRect(left, top, width, height));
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
        SetWindowBounds(this, QRect(values[1], values[0], values[2], values[3]));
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
    Memo->setUpdatesEnabled(false);
    try {
        const int excess = MemoLineCount(Memo) - MaxLines;
        if (excess > 0) {
            // One edit for all the lines that go: deleting them one by one is quadratic.
            QTextCursor cursor(Memo->document());
            cursor.movePosition(QTextCursor::Start);
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
            cursor.removeSelectedText();
        }
        for (const QString &line : Lines)
            Memo->appendPlainText(line);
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
    Memo->clear();
}

void TTestForm::FormClose(QObject *, TCloseAction &Action)
{
    Action = caHide;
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
