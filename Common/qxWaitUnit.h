#pragma once
// The small window that long operations show while they run.

#include <QWidget>

class QFrame;
class QLabel;

class TqxWaitForm : public QWidget {
    Q_OBJECT

public:
    explicit TqxWaitForm(QWidget *parent = nullptr);

    QFrame *Panel() const { return m_panel; }
    QLabel *Label() const { return m_label; }

private:
    QFrame *m_panel;
    QLabel *m_label;
};

// Shows (true) or removes (false) the one wait window of the program. Put the long operation
// between the two calls and call ShowWait(false) also when it fails.
void ShowWait(bool On);
