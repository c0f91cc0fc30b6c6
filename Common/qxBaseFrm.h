#pragma once
// The base of the program windows: one font for all of them (the menu font), freed when
// closed, a look at every key before the controls get it, centring on the monitor under the
// mouse, and a caption setter that copes with symbol markup.

#include "messages/WindowMessages.h"

#include <QMainWindow>

enum TCloseAction { caNone, caHide, caFree, caMinimize };

struct TWMKey {
    int CharCode = 0;
    Qt::KeyboardModifiers KeyData;
};

// The repaint message of the Alt-key fix (WM_APP + 425).
constexpr UINT WM_ALTFIX_REPAINT = 0x81A9;

// Where the system draws controls without their underlined access keys and forgets to repaint
// them when Alt is pressed, this component repaints the form's controls. Qt repaints the
// access keys itself, so both operations have nothing to do here; the form still calls them
// where that fix needs its hooks.
class TqxAltFix : public QObject {
    Q_OBJECT

public:
    explicit TqxAltFix(QObject *Owner) : QObject(Owner) {}
    void KeyCheck(QWidget *Form, int CharCode);
    void RepaintControls(QWidget *Form);
};

class TqxBaseForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TqxBaseForm(QWidget *parent = nullptr);
    ~TqxBaseForm() override;

    // The form sees every key pressed in it before the control with the focus (FormKeyDown).
    bool KeyPreview() const { return m_keyPreview; }
    void SetKeyPreview(bool Value) { m_keyPreview = Value; }
    TqxAltFix *AltFix() const { return m_altFix; }

    // Fits the form into the work area of the monitor nearest to the mouse cursor and centres
    // it there.
    void CenterOnCursorMonitor();
    void GetCaption(QString &S) const;
    // A caption that holds "$" (symbol markup) is cut before its first "$" and gets "...".
    void SetCaption(const QString &S);

    // Window messages for the form; the Alt-key fix's repaint is handled here.
    virtual void Dispatch(TMessage &Message);

protected:
    // After the form's controls exist (before it is first shown): without visual themes every
    // spin edit of the form switches to the diagonal button; the form takes the menu font.
    virtual void Loaded();
    // Runs from the constructor; a derived form's constructor runs after it.
    virtual void FormCreate(QObject *Sender);
    virtual void FormClose(QObject *Sender, TCloseAction &Action);
    virtual void FormShortCut(TWMKey &Msg, bool &Handled);
    virtual void FormKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);
    virtual void FormDestroy(QObject *Sender);
    void WMAltFixRepaint(TMessage &Message);

    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TqxAltFix *m_altFix = nullptr;
    bool m_keyPreview = true;
    bool m_loaded = false;
};

// Fits (Shrink) and centres a window on the work area of the monitor nearest to the cursor.
void CenterOnCursorMonitor(QWidget *Window, bool Shrink);
