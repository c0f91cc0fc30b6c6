/*
 * Builds a splash window in code and closes it on a click, a key press or a timeout. The
 * constructor creates the child widgets, connects their input and ends with FormCreate, which sets
 * colours and position; the click, key and timer paths then meet in CloseForm. Closing also frees
 * the window, so the destructor clears the global pointer to it. The timer stays idle until a
 * caller runs StartTimer.
 */
#include "Welcome.h"

#include "GPanel.h"
#include "qxBaseFrm.h"

#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>

TWelcomeForm *WelcomeForm = nullptr;

// Kept outside the unnamed namespace, because Q_INIT_RESOURCE declares an external function and
// does not work inside a namespace.
static void LoadArtwork()
{
    Q_INIT_RESOURCE(welcome);
}

namespace {

constexpr TColor FaceColor = 0x785749;

} // namespace

TWelcomeForm::TWelcomeForm(QWidget *Parent)
    : QWidget(Parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    LoadArtwork();
    // close() frees the form, so it has to be created with new and not touched after it has
    // closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(553, 259);

    Panel1 = new TPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(rect());
    Panel1->SetBevelWidth(2);

    Label1 = new QLabel(Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(2, 140, 549, 69);
    Label1->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(19);
    font.setBold(true);
    Label1->setFont(font);
    QPalette palette = Label1->palette();
    palette.setColor(QPalette::WindowText, ColorToQColor(clRed));
    Label1->setPalette(palette);
    Label1->setText(tr("Konfiguracja i obsługa\n"
                       "zabezpieczeń przekaźnikowych\n"
                       "w sieciach elektroenergetycznych"));

    GPanel1 = new TGPanel(Panel1);
    GPanel1->setObjectName(QStringLiteral("GPanel1"));
    GPanel1->setGeometry(2, 39, 549, 35);
    GPanel1->SetBevelInner(bvNone);
    GPanel1->SetBevelOuter(bvNone);
    GPanel1->SetPercent(82);

    Image1 = new QLabel(GPanel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    // The label starts nine pixels above the band and ends on its lower edge (-9 + 44 = 35), so
    // the top nine rows of the picture are clipped.
    Image1->setGeometry(34, -9, 416, 44);
    Image1->setPixmap(QPixmap(QStringLiteral(":/welcome/logo.png")));

    // Made after GPanel1, so it is stacked above it and covers part of the band and the logo.
    Panel2 = new TPanel(Panel1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(103, 29, 50, 48);
    Panel2->SetColor(clWhite);

    Image2 = new QLabel(Panel2);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(1, 1, 48, 46);
    Image2->setScaledContents(true);
    Image2->setPixmap(QPixmap(QStringLiteral(":/welcome/picture.png")));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);

    connect(Panel1, &TPanel::Click, this, &TWelcomeForm::CloseForm);
    connect(Timer1, &QTimer::timeout, this, &TWelcomeForm::CloseForm);
    Label1->installEventFilter(this);
    Image1->installEventFilter(this);

    // Runs last, since it uses the panels created above.
    FormCreate();
}

TWelcomeForm::~TWelcomeForm()
{
    // A newer form may have taken the global pointer; that one is left in place.
    if (WelcomeForm == this)
        WelcomeForm = nullptr;
}

void TWelcomeForm::FormCreate()
{
    Panel1->SetColor(FaceColor);
    GPanel1->SetColor_1(0xF0F0F0);
    GPanel1->SetColor_2(clWhite);
    GPanel1->SetColor_3(FaceColor);
    CenterOnCursorMonitor(this, false);
}

void TWelcomeForm::FormShow()
{
    Panel1->SetColor(FaceColor);
}

void TWelcomeForm::StartTimer(int Interval)
{
    // A second call while the timer runs starts the wait again from zero.
    Timer1->setInterval(Interval);
    Timer1->start();
}

void TWelcomeForm::showEvent(QShowEvent *Event)
{
    QWidget::showEvent(Event);
    FormShow();
    // A window manager gives a splash window no focus of its own, and a key must close it.
    activateWindow();
}

void TWelcomeForm::keyPressEvent(QKeyEvent *)
{
    CloseForm();
}

bool TWelcomeForm::eventFilter(QObject *Watched, QEvent *Event)
{
    // The label and the logo take a click as the panel under them does.
    if (Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(Event)->button() == Qt::LeftButton &&
        (Watched == Label1 || Watched == Image1)) {
        CloseForm();
        return true;
    }
    return QWidget::eventFilter(Watched, Event);
}

void TWelcomeForm::CloseForm()
{
    // The deletion waits for the event loop, so a timer left running could call this again on a
    // closed form.
    Timer1->stop();
    close();
}
