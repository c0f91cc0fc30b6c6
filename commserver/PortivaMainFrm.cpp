#include "PortivaMainFrm.h"

#include "CommonNetUnit.h"
#include "DiagnosticFrm.h"
#include "QXVerInfo.h"
#include "TestFrm.h"
#include "desktop/ApplicationWindow.h"
#include "qxQuilletLib.h"
#include "qxThreadStringList.h"
#include "vcl/AppException.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <mutex>

TMainForm *MainForm = nullptr;

namespace {

// The four tray images: idle, request, modem connected, modem connected with a request.
QIcon PaintTrayImage(int Index)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (Index < 2) {
        p.setPen(QPen(QColor(0, 60, 140), 1));
        p.setBrush(QColor(70, 140, 220));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawEllipse(QRectF(5, 1.5, 6, 13));
        p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        if (Index == 1) {
            p.setPen(QPen(QColor(220, 30, 30), 2));
            p.drawLine(QPointF(3, 4), QPointF(13, 4));
            p.drawLine(QPointF(10, 1.5), QPointF(13, 4));
            p.drawLine(QPointF(3, 12), QPointF(13, 12));
            p.drawLine(QPointF(3, 12), QPointF(6, 14.5));
        }
    } else {
        const QColor body = Index == 3 ? QColor(255, 200, 0) : QColor(40, 40, 40);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(body);
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 4), 2, 2);
        p.drawRect(QRectF(4.5, 6.5, 7, 7));
        p.setBrush(Index == 3 ? Qt::red : Qt::white);
        p.drawEllipse(QRectF(6, 8, 4, 4));
    }
    return QIcon(pixmap);
}

// Painted once: a busy server changes the image with every request.
const QIcon &TrayImage(int Index)
{
    static const QIcon images[4] = {PaintTrayImage(0), PaintTrayImage(1), PaintTrayImage(2),
                                    PaintTrayImage(3)};
    return images[std::clamp(Index, 0, 3)];
}

std::mutex errorLogLock;

// The form's fixed texts come from the language's resource library where one is in use.
QString Tr(const char *Text)
{
    return QCoreApplication::translate("PortivaMainFrm", Text);
}

} // namespace

QString DefaultLogFileName()
{
    QString folder;
    MyDocumentsPath(folder);
    const QFileInfo program(QCoreApplication::applicationFilePath());
    return folder + QLatin1Char('/') + program.completeBaseName() + QStringLiteral(".log.txt");
}

bool AppendErrorLog(const QString &SenderClass, const Exception &E)
{
    bool site = false, device = false;
    QString folder;
    GetPathSetting(OrvixRegistryKey, QStringLiteral("AppDataPath"), site, device, folder);
    // Without a folder the name alone would land in the current folder or the root.
    if (folder.isEmpty())
        return false;
    QString formCaption, controlName;
    if (QThread::currentThread() == qApp->thread()) {
        if (QWidget *form = QApplication::activeWindow())
            formCaption = form->windowTitle();
        if (QWidget *control = QApplication::focusWidget())
            controlName = control->objectName();
    }
    const QString line =
        QStringLiteral("%1 - Msg:[%2], ClassName:[%3], ActiveForm:[%4], ActiveControl:[%5]\r\n")
            .arg(QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat),
                 E.Message, SenderClass, formCaption, controlName);
    // Threads of the modem and the GUI thread may fail at once; their lines must not mix.
    std::lock_guard guard(errorLogLock);
    QFile file(folder + QStringLiteral("/error.log"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray bytes = line.toUtf8();
    return file.write(bytes) == bytes.size() && file.flush();
}

// ---------------------------------------------------------------------------------------------

void TChannelListServer::SetLogWindow(HWND Window, UINT Message)
{
    FList->SetLogWindow(Window, Message);
}

void TChannelListServer::SetBusyWindow(HWND Window, UINT StartMessage, UINT EndMessage)
{
    FList->SetBusyWindow(Window, StartMessage, EndMessage);
}

void TChannelListServer::SetDiagnosticWindow(HWND Window)
{
    FList->SetDiagnosticWindow(Window);
}

TModbusDiagnostic *TChannelListServer::Diagnostic()
{
    return &FList->Diagnostic;
}

void TChannelListServer::SetOnLastRelease(std::function<void()> Handler)
{
    // A request of a client that has gone may still be on a line (the attempt under way when
    // it left): a successor that the bus started now for the next client could not open that
    // line. The server ends once its lines are free, and serves whoever comes meanwhile.
    FList->SetOnLinesFree([this] {
        if (FEndWaits.exchange(false))
            ComServer().LastReleaseDue();
    });
    ComServer().OnLastRelease = [this, Handler](bool &Shutdown) {
        FEndWaits = true;
        if (FList->RequestsOnLines() > 0) {
            Shutdown = false;
            return;
        }
        FEndWaits = false;
        if (BeforeLastRelease)
            BeforeLastRelease();
        if (Handler)
            Handler();
    };
}

void TChannelListServer::StopNewCalls()
{
    ComServer().RefuseCalls();
}

void TChannelListServer::StopUpdates()
{
    FList->StopUpdates();
}

bool TChannelListServer::WaitRequests(int WaitMs)
{
    return ComServer().WaitCalls(WaitMs);
}

// ---------------------------------------------------------------------------------------------

TSystemTrayIcon::TSystemTrayIcon(QObject *parent)
    : TTrayIcon(parent), FIcon(new QSystemTrayIcon(this))
{
    FIcon->setIcon(TrayImage(0));
    connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger)
            emit Click();
        else if (r == QSystemTrayIcon::DoubleClick)
            emit DblClick();
    });
}

bool TSystemTrayIcon::IsAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TSystemTrayIcon::SupportsBalloons() const
{
    return QSystemTrayIcon::supportsMessages();
}

void TSystemTrayIcon::SetImageIndex(int Index)
{
    if (Index == FIndex)
        return;
    FIndex = Index;
    FIcon->setIcon(TrayImage(Index));
}

void TSystemTrayIcon::SetHint(const QString &Hint)
{
    FIcon->setToolTip(Hint);
}

void TSystemTrayIcon::SetPopupMenu(QMenu *Menu)
{
    FIcon->setContextMenu(Menu);
}

void TSystemTrayIcon::ShowBalloon(const QString &Title, const QString &Text, int Seconds)
{
    FIcon->showMessage(Title, Text, QSystemTrayIcon::Information, Seconds * 1000);
}

void TSystemTrayIcon::Show()
{
    FIcon->show();
}

// ---------------------------------------------------------------------------------------------

TMainForm::TMainForm(TTrayIcon *Tray, QObject *parent) : QObject(parent), CoolTrayIcon(Tray)
{
    setObjectName(QStringLiteral("MainForm"));
    CoolTrayIcon->setParent(this);
    qxPopup = new QMenu;
    auto action = [this](const QString &Name, const QString &Caption, bool Checkable) {
        auto *a = new QAction(Caption, this);
        a->setObjectName(Name);
        a->setCheckable(Checkable);
        return a;
    };
    actAbout = action(QStringLiteral("actAbout"), Tr("Informacje..."), false);
    actAutoShowHide = action(QStringLiteral("actAutoShowHide"), Tr("Komunikaty modemu"), true);
    actShowDiagnostic = action(QStringLiteral("actShowDiagnostic"), Tr("Diagnostyka..."), false);
    actShow = action(QStringLiteral("actShow"), Tr("Pokaż komunikaty"), false);
    actLog = action(QStringLiteral("actLog"), Tr("Zapisuj komunikaty"), true);
    actTransparent = action(QStringLiteral("actTransparent"), Tr("Okna transparentne"), true);
    actExit = action(QStringLiteral("actExit"), Tr("Zakończ"), false);
    for (QAction *a :
         {actAbout, actAutoShowHide, actShowDiagnostic, actShow, actLog, actTransparent})
        qxPopup->addAction(a);
    qxPopup->addSeparator();
    qxPopup->addAction(actExit);
    connect(qxPopup, &QMenu::aboutToShow, this, [this] {
        for (QAction *a : qxPopup->actions())
            a->setVisible(true);
    });

    connect(actAbout, &QAction::triggered, this, [this] { actAboutExecute(); });
    connect(actAutoShowHide, &QAction::triggered, this, [this] { actAutoShowHideExecute(); });
    connect(actShowDiagnostic, &QAction::triggered, this, [this] { actShowDiagnosticExecute(); });
    connect(actShow, &QAction::triggered, this, [this] { actShowExecute(); });
    // The action toggles itself before it runs; the handler decides the state.
    connect(actLog, &QAction::triggered, this, [this](bool Checked) { actLogExecute(!Checked); });
    connect(actTransparent, &QAction::triggered, this, [this] { actTransparentExecute(); });
    connect(actExit, &QAction::triggered, this, [this] { actExitExecute(); });
    connect(CoolTrayIcon, &TTrayIcon::Click, this, [this] { actShowExecute(); });
    connect(CoolTrayIcon, &TTrayIcon::DblClick, this, [this] { actShowExecute(); });
    CoolTrayIcon->SetPopupMenu(qxPopup);
    CoolTrayIcon->SetImageIndex(0);

    SaveDialog = [](const QString &Title, const QString &FileName, const QString &Folder) {
        QFileDialog dialog(nullptr, Title, Folder, Tr("Pliki tekstowe (*.txt)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("txt"));
        dialog.selectFile(FileName);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().first()
                   : QString();
    };

    FHandle = AllocateHWnd(
        this, [this](TMessage &Message) { Dispatch(Message); }, true);
    MainForm = this;
    FormCreate();
}

TMainForm::~TMainForm()
{
    // The windows live as long as the program; this form goes last.
    delete DiagnosticForm;
    delete TestForm;
    SetApplicationOnException({});
    delete qxPopup;
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::FormCreate()
{
    // The program's own title, not Qt's display name: that one would end every other window's
    // caption with it.
    SetApplicationTitle(Tr("Serwer komunikacyjny %1").arg(Tr("PORTIVA")));
    SetApplicationOnException([](const QString &SenderClass, const Exception &E) {
        try {
            AppendErrorLog(SenderClass, E);
        } catch (...) {
            // The box below still tells the user.
        }
        ApplicationShowException(E);
    });
    qxPopup->setFont(QApplication::font("QMenu"));
}

void TMainForm::StartUp(TMainFormServer *Server)
{
    FServer = Server;
    CoolTrayIcon->SetHint(ApplicationTitle());
    FServer->SetLogWindow(FHandle, WM_LOG_NOTICE);
    FServer->SetBusyWindow(FHandle, WM_BUSY_BEGIN, WM_BUSY_END);
    CreateDiagnosticWindow();
    FServer->SetDiagnosticWindow(FHandle);
    bool autoShowHide = true;
    RegReadBool(PortivaRegistryKey, QStringLiteral("AutoShowHideLogs"), autoShowHide);
    actAutoShowHide->setChecked(autoShowHide);
    FLogFileName = DefaultLogFileName();
    FServer->SetOnLastRelease([this] { OnLastRelease(); });
    CoolTrayIcon->Show();
}

namespace {

// At its window's first exposure: the X platform does not pass a minimised start on to the
// window manager, which maps the window as a normal one; it is minimised then, once. Showing
// the window by a command before that drops it.
class TMinimizeWhenShown : public QObject {
public:
    TMinimizeWhenShown(QWidget *Window, QWindow *Handle) : QObject(Window), FWindow(Window)
    {
        setObjectName(QLatin1String(Name));
        Handle->installEventFilter(this);
    }

    static constexpr const char *Name = "minimizeWhenShown";

    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::Expose && static_cast<QWindow *>(Watched)->isExposed()) {
            Watched->removeEventFilter(this);
            FWindow->setWindowState(FWindow->windowState() & ~Qt::WindowMinimized);
            FWindow->showMinimized();
            deleteLater();
        }
        return false;
    }

private:
    QWidget *FWindow;
};

} // namespace

void TMainForm::CreateLogWindow()
{
    LogWindow();
    if (CoolTrayIcon->IsAvailable())
        return;
    // Without a tray the icon cannot be clicked: the window keeps the program reachable, from
    // the task bar or the window list. It opens as the user left it at the last end; first
    // minimised, out of the way of the windows that the programs using the server open.
    bool shown = false;
    RegReadBool(PortivaRegistryKey, LogsShownValue, shown);
    if (shown) {
        actShowExecute();
        return;
    }
    TestForm->showMinimized();
    // The X platform maps a window that is to start minimised as a normal one: it is asked
    // once more as soon as the window manager shows it.
    if (QWindow *handle = TestForm->windowHandle())
        new TMinimizeWhenShown(TestForm, handle);
    actTransparentExecute();
}

TTestForm *TMainForm::LogWindow()
{
    if (TestForm)
        return TestForm;
    auto *form = new TTestForm;
    // Without a tray the menu has no icon to hang on: the log window carries it instead, so
    // that every action, the end of the program included, stays within reach; closing the
    // window must not take it out of reach.
    if (!CoolTrayIcon->IsAvailable()) {
        form->MinimizeOnClose = true;
        form->Memo->viewport()->installEventFilter(this);
        form->Memo->installEventFilter(this);
        form->StatusBar->installEventFilter(this);
        for (QLabel *panel : form->Panels)
            panel->installEventFilter(this);
    }
    return form;
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ContextMenu && TestForm && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == TestForm) {
        qxPopup->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TMainForm::OnLastRelease()
{
    // The bus thread may call this; the end runs on the GUI thread after what is queued.
    QMetaObject::invokeMethod(
        this,
        [] {
            QCoreApplication::processEvents();
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
}

void TMainForm::CreateDiagnosticWindow()
{
    if (DiagnosticForm || !FServer)
        return;
    auto *form = new TDiagnosticForm;
    form->SetDiagnostic(FServer->Diagnostic());
    form->LoadSettings();
}

void TMainForm::RestoreApplication()
{
    // There is no application window of our own to restore: the windows come forward below.
}

void TMainForm::actShowExecute()
{
    RestoreApplication();
    if (TestForm)
        delete TestForm->findChild<QObject *>(QLatin1String(TMinimizeWhenShown::Name),
                                              Qt::FindDirectChildrenOnly);
    if (TestForm) {
        if (TestForm->isMinimized())
            TestForm->showNormal();
        TestForm->show();
        TestForm->raise();
        TestForm->activateWindow();
    } else {
        LogWindow()->show();
    }
    actTransparentExecute();
}

void TMainForm::Wake()
{
    actShowExecute();
}

void TMainForm::PutLogWindowAway()
{
    if (!TestForm)
        return;
    if (CoolTrayIcon->IsAvailable())
        TestForm->hide();
    else
        TestForm->showMinimized();
}

void TMainForm::actShowDiagnosticExecute()
{
    RestoreApplication();
    CreateDiagnosticWindow();
    if (!DiagnosticForm)
        return;
    if (DiagnosticForm->isMinimized())
        DiagnosticForm->showNormal();
    DiagnosticForm->show();
    DiagnosticForm->raise();
    DiagnosticForm->activateWindow();
    actTransparentExecute();
}

void TMainForm::actTransparentExecute()
{
    const qreal opacity = actTransparent->isChecked() ? 220 / 255.0 : 1.0;
    if (TestForm)
        TestForm->setWindowOpacity(opacity);
    if (DiagnosticForm)
        DiagnosticForm->setWindowOpacity(opacity);
}

void TMainForm::actAutoShowHideExecute()
{
    RegWriteBool(PortivaRegistryKey, QStringLiteral("AutoShowHideLogs"),
                 actAutoShowHide->isChecked());
}

void TMainForm::actLogExecute(bool WasChecked)
{
    if (WasChecked) {
        actLog->setChecked(false);
        return;
    }
    actLog->setChecked(false);
    const QString name = SaveDialog(Tr("Wybierz nazwę pliku..."), FLogFileName,
                                    QFileInfo(FLogFileName).absolutePath());
    if (!name.isEmpty()) {
        FLogFileName = name;
        actLog->setChecked(true);
    }
}

void TMainForm::actAboutExecute()
{
    QString version;
    GetAppVersionText(version);
    const QString text = Tr("Serwer komunikacyjny dla obsługi\n"
                            "cyfrowych przekaźników zabezpieczeniowych\n"
                            "ver.%1\n\nKolmar")
                             .arg(version);
    if (CoolTrayIcon->IsAvailable() && CoolTrayIcon->SupportsBalloons())
        CoolTrayIcon->ShowBalloon(Tr("PORTIVA"), text, 10);
    else {
        try {
            ShowMessageBox(text, ApplicationTitle(), MB_OK | MB_ICONINFORMATION);
        } catch (const Exception &e) {
            ApplicationHandleException(QStringLiteral("TMainForm"), e);
        }
    }
}

void TMainForm::actExitExecute()
{
    Shutdown();
    QCoreApplication::exit(0);
}

bool TMainForm::Shutdown()
{
    if (FShutDown)
        return FRequestsEnded;
    FShutDown = true;
    // Nothing may be freed under a request still on the line, and the counters are saved
    // only once no request can change them any more.
    if (FServer)
        FServer->StopNewCalls();
    if (DiagnosticForm && !DiagnosticForm->Shutdown())
        FRequestsEnded = false;
    if (FServer) {
        FServer->StopUpdates();
        if (!FServer->WaitRequests(TDiagnosticForm::ShutdownWaitMs))
            FRequestsEnded = false;
    }
    if (DiagnosticForm)
        DiagnosticForm->SaveSettings();
    return FRequestsEnded;
}

// ---------------------------------------------------------------------------------------------
// Window messages

void TMainForm::Dispatch(TMessage &Message)
{
    switch (Message.Msg) {
    case WM_LOG_NOTICE:
        WMLogNotice(Message);
        break;
    case WM_BUSY_BEGIN:
        CoolTrayIcon->SetImageIndex(FModemConnected ? 3 : 1);
        break;
    case WM_BUSY_END:
        CoolTrayIcon->SetImageIndex(FModemConnected ? 2 : 0);
        break;
    case WM_MODEM_CONNECTED:
        FModemConnected = Message.LParam > 0;
        CoolTrayIcon->SetImageIndex(FModemConnected ? 2 : 0);
        break;
    case WM_DIAGNOSTIC_CHANGED:
        if (DiagnosticForm) {
            if (Message.LParam == DiagnosticEntryAdded)
                DiagnosticForm->RebuildLists();
            else
                DiagnosticForm->RefreshMaster();
        }
        break;
    default:
        break;
    }
}

void TMainForm::WMLogNotice(TMessage &Message)
{
    auto *list = reinterpret_cast<TThreadStringList *>(Message.WParam);
    if (!list)
        return;
    QStringList *lines = list->LockList();
    QStringList batch;
    try {
        if (Message.LParam == 1) {
            // Without a tray a window out of the way is a minimised one.
            LogWindowWasHidden = !TestForm || !TestForm->isVisible() ||
                                 (!CoolTrayIcon->IsAvailable() && TestForm->isMinimized());
            if (actAutoShowHide->isChecked())
                actShowExecute();
        } else if (Message.LParam == 2) {
            if (actAutoShowHide->isChecked() && LogWindowWasHidden)
                PutLogWindowAway();
        }
        batch = *lines;
        // The batch leaves the list before anything can fail: a failing file must not show
        // the same lines again with every later notice.
        lines->clear();
    } catch (...) {
        list->UnlockList();
        throw;
    }
    list->UnlockList();
    if (batch.isEmpty())
        return;
    // Drawn a few times a second, however fast the lines come.
    if (TestForm)
        TestForm->QueueLines(batch);
    if (actLog->isChecked())
        WriteLogFile(batch);
}

void TMainForm::WriteLogFile(const QStringList &Lines)
{
    if (FLogFileName.isEmpty())
        return;
    QFile file(FLogFileName);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Append);
    if (written) {
        QByteArray bytes;
        for (const QString &line : Lines)
            bytes += line.toUtf8() + "\r\n";
        written = file.write(bytes) == bytes.size() && file.flush();
    }
    const QString reason = file.errorString();
    file.close();
    if (!written) {
        // One report and logging off: every later notice would fail the same way.
        actLog->setChecked(false);
        ApplicationHandleException(
            QStringLiteral("TMainForm"),
            EInOutError(QStringLiteral("Nie można zapisać pliku \"%1\": %2")
                            .arg(QDir::toNativeSeparators(FLogFileName), reason)));
    }
}
