#include "qxWaitUnit.h"

#include "com/ComServer.h"
#include "qxBaseFrm.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

TqxWaitForm::TqxWaitForm(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("qxWaitForm"));
    resize(239, 66);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_panel = new QFrame(this);
    m_panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_panel->setLineWidth(2);
    layout->addWidget(m_panel);
    m_label = new QLabel(QStringLiteral("Poczekaj chwilę..."), m_panel);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(15);
    m_label->setFont(font);
    m_label->move(67, 22);
    m_label->adjustSize();
    CenterOnCursorMonitor(this, false);
    QCoreApplication::instance()->installEventFilter(this);
}

void TqxWaitForm::Appear()
{
    m_wanted = true;
    m_boxes.removeAll(nullptr);
    if (!m_boxes.isEmpty())
        return;
    show();
    raise();
}

bool TqxWaitForm::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide) && watched != this &&
        watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->isWindow() && (widget->windowType() == Qt::Dialog || widget->isModal())) {
            if (type == QEvent::Show && !m_boxes.contains(widget)) {
                m_boxes.append(widget);
                connect(widget, &QObject::destroyed, this, [this](QObject *Box) { BoxGone(Box); });
                hide();
            } else if (type == QEvent::Hide) {
                BoxGone(widget);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TqxWaitForm::BoxGone(QObject *Box)
{
    // A box being destroyed has already left its guard empty.
    const qsizetype before = m_boxes.size();
    m_boxes.removeAll(nullptr);
    m_boxes.removeAll(Box);
    if (m_boxes.size() != before && m_boxes.isEmpty() && m_wanted)
        Appear();
}

namespace {

QPointer<TqxWaitForm> &WaitForm()
{
    static QPointer<TqxWaitForm> form;
    return form;
}

void FreeWaitForm()
{
    delete WaitForm();
}

} // namespace

bool WaitShown()
{
    return !WaitForm().isNull();
}

void ShowWait(bool On)
{
    QPointer<TqxWaitForm> &form = WaitForm();
    if (On) {
        if (!form) {
            form = new TqxWaitForm();
            // Owned by the program: freed with the application if nobody removed it.
            static bool routineAdded = false;
            if (!routineAdded) {
                qAddPostRoutine(FreeWaitForm);
                routineAdded = true;
            }
        }
        form->Appear();
        // The operation that follows keeps the event loop busy: let the window system map
        // the window now, so that the paint below reaches the screen. Only that: a client's
        // call that started here would run inside the operation, under it and before it.
        {
            const TComNoCalls noCalls;
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        if (form)
            form->repaint();
    } else if (form) {
        form->hide();
        delete form.data();
    }
}
