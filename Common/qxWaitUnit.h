#pragma once
// The small window that long operations show while they run.

#include <QList>
#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;

class TqxWaitForm : public QWidget {
    Q_OBJECT

public:
    explicit TqxWaitForm(QWidget *parent = nullptr);

    QFrame *Panel() const { return m_panel; }
    QLabel *Label() const { return m_label; }

    // Shows the form, unless a box of the program is up: then it comes when the last box goes.
    void Appear();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BoxGone(QObject *Box);

    QFrame *m_panel;
    QLabel *m_label;
    // The form stays on top of every window: over a box it would hide the box's text and
    // buttons. It goes while any box (a dialog or a modal window) is up.
    QList<QPointer<QWidget>> m_boxes;
    bool m_wanted = false;
};

// Shows (true) or removes (false) the one wait window of the program. Put the long operation
// between the two calls and call ShowWait(false) also when it fails.
void ShowWait(bool On);
// Whether the wait window is wanted now (shown, or held back behind a box).
bool WaitShown();
