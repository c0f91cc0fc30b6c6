#include "SiteMainFrm.h"

#include "CommonNetUnit.h"
#include "NetConfigFrm.h"
#include "Quillet_TLB.h"
#include "SiteListFrm.h"
#include "Welcome.h"
#include "desktop/ApplicationWindow.h"
#include "vcl/AppException.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString SenderClass = QStringLiteral("TMainForm");

int SignalPipe[2] = {-1, -1};

// The handler may do nothing but wake the main thread.
void EndSignal(int)
{
    const char c = 0;
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &c, 1);
}

// A hang-up (the terminal closed, the session gone) ends the program as an end request does.
constexpr int EndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The start that fails shows nothing; the reason is left where whoever started the program
// finds it.
void StartFailed(const QString &Reason)
{
    std::fprintf(stderr, "maldren: %s\n", Reason.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

bool FindCmdLineSwitch(const QString &Name, const QStringList &Arguments)
{
    for (const QString &argument : Arguments)
        if (argument.size() == Name.size() + 1 &&
            (argument.front() == u'/' || argument.front() == u'-') &&
            QStringView(argument).mid(1).compare(Name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void SiteManagerException(const QString &, const Exception &E)
{
    if (dynamic_cast<const EAbort *>(&E))
        return;
    ApplicationShowException(E);
}

namespace SiteMainFrm {

TMainForm::TMainForm(const QStringList &Arguments_) : Arguments(Arguments_)
{
    setWindowTitle(tr("Orvix; Menedżer aplikacji"));
    Loaded();
    FHandle = AllocateHWnd(this, [](TMessage &) {});
    FormCreate();
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { EndSession(); });
}

TMainForm::~TMainForm()
{
    if (FSignals) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (const int signal : EndSignals)
            sigaction(signal, &action, nullptr);
        FSignals.reset();
        ::close(SignalPipe[0]);
        ::close(SignalPipe[1]);
        SignalPipe[0] = SignalPipe[1] = -1;
    }
    if (ApplicationHandle() == FHandle)
        SetApplicationHandle(0);
}

void TMainForm::Loaded()
{
    setFont(QApplication::font("QMenu"));
}

void TMainForm::FormCreate()
{
    SetApplicationTitle(QStringLiteral("Orvix"));
    SetApplicationHandle(FHandle);
}

void TMainForm::StartUp()
{
    if (FindCmdLineSwitch(QStringLiteral("INFO"), Arguments)) {
        FShowingAbout = true;
        const auto shown = qScopeGuard([this] { FShowingAbout = false; });
        CoAboutIntf::Create()->Execute(ApplicationWindow());
        EndLoop();
        return;
    }
    CoCheckUpdate::Create()->Execute(0);
    // The bus starts the communication server when it does not run.
    InfoServer = CoDCOMInfoKV::Create();
    Manager = CoGetRefCommIntf::Create();
    Manager->Set_AppHandle(int(FHandle));
    Manager->Set_AppTitle(ApplicationTitle());
    Manager->Set_RegistrySoftKey(OrvixRegistryKey);
    Manager->Restore();
    Manager->ShowManager();
}

void TMainForm::Shutdown()
{
    if (Manager) {
        HandleExceptions(SenderClass, [this] { Manager->CloseDevice(); });
        Manager.reset();
    }
    if (InfoServer) {
        // The server drops the channels of the configuration as their last references go;
        // a second is all it gets.
        try {
            for (int i = 0; i < 10; ++i) {
                if (InfoServer->Get_IntfCount() <= 0 && InfoServer->Get_COMCount() <= 0)
                    break;
                QCoreApplication::processEvents();
                QThread::msleep(100);
            }
        } catch (const Exception &) {
            // A server that is gone holds no channel of ours any more.
        }
        InfoServer.reset();
    }
    QCoreApplication::processEvents();
    QCoreApplication::exit(0);
}

int TMainForm::Run()
{
    int result = 1;
    try {
        FStarting = true;
        {
            const auto started = qScopeGuard([this] { FStarting = false; });
            StartUp();
        }
        if (FEndPending)
            EndSession();
        if (!FindCmdLineSwitch(QStringLiteral("INFO"), Arguments) &&
            !FindCmdLineSwitch(QStringLiteral("DEBUG"), Arguments)) {
            WelcomeForm = new TWelcomeForm;
            WelcomeForm->show();
            WelcomeForm->repaint();
            WelcomeForm->StartTimer(1000);
        }
        // An end asked for before the loop runs (the about box, a list closed while it
        // opened) may have been taken by an event loop of the start-up already.
        result = FLoopEnded ? 0 : QCoreApplication::exec();
    } catch (const Exception &E) {
        delete WelcomeForm;
        StartFailed(E.Message);
    } catch (const std::exception &E) {
        delete WelcomeForm;
        StartFailed(QString::fromLocal8Bit(E.what()));
    }
    if (OnLoopEnded)
        OnLoopEnded();
    Shutdown();
    delete WelcomeForm;
    return result;
}

void TMainForm::CloseOnSignals()
{
    if (FSignals || ::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = EndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : EndSignals)
        sigaction(signal, &action, nullptr);
    FSignals = std::make_unique<QSocketNotifier>(SignalPipe[0], QSocketNotifier::Read);
    connect(FSignals.get(), &QSocketNotifier::activated, this, [this] {
        char c;
        while (::read(SignalPipe[0], &c, 1) > 0) {
        }
        EndSession();
    });
}

void TMainForm::CloseOnBusLoss(const QDBusConnection &Connection)
{
    // The bus library tells of the loss only by the connection's state.
    FBusCheck = std::make_unique<QTimer>();
    connect(FBusCheck.get(), &QTimer::timeout, this, [this, Connection] {
        if (Connection.isConnected())
            return;
        FBusCheck->stop();
        EndSession();
    });
    FBusCheck->start(250);
}

std::unique_ptr<TSiteListWindow> TMainForm::CreateSiteList()
{
    auto list = std::make_unique<TSiteListForm>();
    // Only the list of the program's own configuration stands for the program: a client's
    // object shows and closes a list of its own, and closing that leaves the program running.
    // The close only ends the loop: the shutdown frees the list, which cannot happen in the
    // list's own close handler.
    list->OnShutdown = [this, form = list.get()] {
        if (ShowsOwnConfiguration(form->Net))
            EndLoop();
    };
    return list;
}

bool TMainForm::ShowsOwnConfiguration(const TContainerNet *Net) const
{
    if (!Net || !Manager)
        return false;
    const std::shared_ptr<IGetRefCommIntf> owner = Net->Owner().lock();
    return owner && owner == Manager;
}

void TMainForm::RunEditor(TContainerNet &Net)
{
    RunNetConfigEditor(Net);
}

void TMainForm::closeEvent(QCloseEvent *Event)
{
    HandleExceptions(SenderClass, [this] { FormClose(); });
    QWidget::closeEvent(Event);
}

void TMainForm::FormClose()
{
    if (Manager)
        Manager->Logout();
}

void TMainForm::EndSession()
{
    // The start-up serves events while it reads the configuration: the logout waits until the
    // configuration is read and shown, and the loop is not entered then.
    if (FStarting) {
        FEndPending = true;
        // Nobody is there to answer the about box: it goes as the program does, and the
        // start-up ends behind it.
        if (FShowingAbout)
            for (QWidget *window : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QDialog *>(window); box && box->isVisible())
                    box->reject();
        return;
    }
    close();
    // The logout ends the program by closing the list; without a list open (a start that
    // never got that far, a failed logout) the loop must end all the same.
    EndLoop();
}

void TMainForm::EndLoop()
{
    FLoopEnded = true;
    QMetaObject::invokeMethod(
        this, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace SiteMainFrm
