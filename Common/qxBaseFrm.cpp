/*
 * Gives the forms derived from it common key handling, closing and late set-up. An
 * application-wide event filter shows a key press to FormShortCut and then, with m_keyPreview set,
 * to FormKeyDown, before the focused control gets it. Loaded runs once, at the first Polish event,
 * when the derived controls exist. closeEvent asks FormClose what closing means and carries it
 * out.
 */
#include "qxBaseFrm.h"

#include "SpinFloatEdit.h"
#include "SpinIntegerEdit.h"
#include "desktop/ApplicationWindow.h"
#include "vcl/Themes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>

void TqxAltFix::KeyCheck(QWidget *, int)
{}

void TqxAltFix::RepaintControls(QWidget *)
{}

// ---------------------------------------------------------------------------------------------

TqxBaseForm::TqxBaseForm(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("qxBaseForm"));
    // Set now as well as in Loaded, so that the derived form builds its controls in it.
    setFont(QApplication::font("QMenu"));
    qApp->installEventFilter(this);
    TqxBaseForm::FormCreate(this);
}

TqxBaseForm::~TqxBaseForm()
{
    TqxBaseForm::FormDestroy(this);
}

void TqxBaseForm::FormCreate(QObject *)
{
    // FormShortCut and WMAltFixRepaint use m_altFix unchecked, so it must exist before either
    // runs; a repeated call keeps the first one.
    if (!m_altFix)
        m_altFix = new TqxAltFix(this);
}

void TqxBaseForm::FormClose(QObject *, TCloseAction &Action)
{
    // Replaces the caHide that closeEvent starts with, so closing destroys the form: it must have
    // been created with new.
    Action = caFree;
}

void TqxBaseForm::FormShortCut(TWMKey &Msg, bool &)
{
    m_altFix->KeyCheck(this, Msg.CharCode);
}

void TqxBaseForm::FormKeyDown(QObject *, int &, Qt::KeyboardModifiers)
{}

void TqxBaseForm::FormDestroy(QObject *)
{}

void TqxBaseForm::WMAltFixRepaint(TMessage &)
{
    m_altFix->RepaintControls(this);
}

void TqxBaseForm::Dispatch(TMessage &Message)
{
    if (Message.Msg == WM_ALTFIX_REPAINT)
        WMAltFixRepaint(Message);
}

void TqxBaseForm::Loaded()
{
    if (!ThemeServicesEnabled()) {
        // Every descendant, however deep in frames and panels.
        for (TSpinIntegerEdit *edit : findChildren<TSpinIntegerEdit *>())
            edit->SetButtonKind(bkDiagonal);
        for (TSpinFloatEdit *edit : findChildren<TSpinFloatEdit *>())
            edit->SetButtonKind(bkDiagonal);
    }
    setFont(QApplication::font("QMenu"));
}

bool TqxBaseForm::event(QEvent *event)
{
    // Polish comes once the derived constructors are done and before the first show.
    if (event->type() == QEvent::Polish && !m_loaded) {
        // Set before the call, so that a Polish event raised inside Loaded cannot start it again.
        m_loaded = true;
        Loaded();
    }
    return QMainWindow::event(event);
}

void TqxBaseForm::closeEvent(QCloseEvent *event)
{
    TCloseAction action = caHide;
    FormClose(this, action);
    switch (action) {
    case caNone:
        event->ignore();
        return;
    case caHide:
        break;
    case caFree:
        // Deferred because this object is still handling its close event, and the base handler
        // below runs on it too.
        deleteLater();
        break;
    case caMinimize:
        event->ignore();
        showMinimized();
        return;
    }
    QMainWindow::closeEvent(event);
}

bool TqxBaseForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return QMainWindow::eventFilter(watched, event);
    auto *widget = static_cast<QWidget *>(watched);
    // A key travels up the parents while nobody accepts it; the form looks at it once, when
    // it arrives at the control with the focus (or at the form when nothing has it).
    QWidget *focus = QApplication::focusWidget();
    // An unaccepted key in an edit on a panel passes here for edit, panel and form, but only the
    // edit equals the focus widget. The window test keeps out keys meant for other windows.
    if (widget->window() != this || widget != (focus ? focus : this))
        return QMainWindow::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    TWMKey msg{key->key(), key->modifiers()};
    bool handled = false;
    FormShortCut(msg, handled);
    if (handled)
        return true;
    if (m_keyPreview) {
        // A handler swallows the key by setting code to 0; any other change is lost, since the
        // event itself keeps its key.
        int code = key->key();
        FormKeyDown(watched, code, key->modifiers());
        if (code == 0)
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TqxBaseForm::CenterOnCursorMonitor()
{
    ::CenterOnCursorMonitor(this, true);
}

void TqxBaseForm::GetCaption(QString &S) const
{
    S = windowTitle();
}

void TqxBaseForm::SetCaption(const QString &S)
{
    const qsizetype dollar = S.indexOf(u'$');
    // "Flow $<2$" becomes "Flow ..."; the full text is not kept, so GetCaption returns the cut
    // one.
    setWindowTitle(dollar < 0 ? S : S.left(dollar) + QStringLiteral("..."));
}

// ---------------------------------------------------------------------------------------------

void CenterOnCursorMonitor(QWidget *Window, bool Shrink)
{
    QScreen *screen = ScreenNearest(QCursor::pos());
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The sizes include the window frame.
    const QRect frame = Window->frameGeometry();
    int width = frame.width(), height = frame.height();
    if (Shrink) {
        width = std::min(area.width(), width);
        height = std::min(area.height(), height);
    }
    // With an area that starts at 1920 and is 1920 wide, an 800 wide window gets 1920 + 560 =
    // 2480. Without Shrink, a 2000 wide one starts 40 pixels left of the area.
    const int left = area.left() + (area.width() - width) / 2;
    const int top = area.top() + (area.height() - height) / 2;
    SetWindowBounds(Window, QRect(left, top, width, height));
}
