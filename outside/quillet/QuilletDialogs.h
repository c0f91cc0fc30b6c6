#pragma once
// The dialogs of the dialog server, as Qt dialogs. Each is modal; the objects of
// QuilletServer.h run them and hand their answers back.

#include <QDialog>
#include <QList>
#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;

// The window manager writes a box's title in the bar above it, beside its own icon and
// buttons, and cuts what does not fit. Every box of the server is at least as wide as its
// title needs there.
class TQuilletDialog : public QDialog {
    Q_OBJECT

public:
    explicit TQuilletDialog(QWidget *parent = nullptr);

    // The width up to which a box's text stays on one line: half the screen, at most 500
    // pixels, as the toolkit's own message box has it.
    static int WrapWidth(const QWidget *Window);
    // The width the title takes in a title bar: the title in the bold face of the box's font,
    // which title bars commonly use at about that size, with room for the manager's icon and
    // its three buttons, each about as wide as the bar is high.
    static int TitleWidth(const QWidget *Window);

    // The window the box is shown for: the box opens over it without being its child, so that
    // it does not go with that window when the window is closed and freed while the box waits
    // for its answer (by another client's call).
    void SetOwner(QWidget *Owner);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Fit();

    bool m_fitted = false;
    QPointer<QWidget> m_owner;
};

// A message box built from message-box flags: the buttons of the flags' button kind, the icon,
// the default button. Escape and the close box answer IDCANCEL where a Cancel button exists
// and IDOK where OK is the only button; a Yes/No or Abort/Retry/Ignore box needs a button.
class TQuilletMessageDialog : public TQuilletDialog {
    Q_OBJECT

public:
    TQuilletMessageDialog(QWidget *parent, const QString &caption, const QString &text, int flags);

    // Adds a list of rows below the text: rows are the lines of listText (CR LF or LF),
    // columns are separated by separator in the rows and in header.
    void SetList(const QString &header, const QString &listText, QChar separator);
    // Shows the box and gives the identifier of the button pressed.
    int Run();

protected:
    void reject() override;

private:
    void AddButton(int id, const QString &text);

    QVBoxLayout *m_body = nullptr;
    QLabel *m_text = nullptr;
    QTreeWidget *m_list = nullptr;
    QList<QPushButton *> m_buttons;
    int m_escapeResult = 0;
    int m_result = 0;
};

// The password prompt, with the remember choice when asked for.
class TQuilletLoginDialog : public TQuilletDialog {
    Q_OBJECT

public:
    TQuilletLoginDialog(QWidget *parent, const QString &caption, const QString &prompt,
                        bool offerRemember, bool remember);
    ~TQuilletLoginDialog() override;

    // Shows the dialog; true when confirmed, then with the typed password and the choice. The
    // edit is emptied before this returns, so the password does not stay in the dialog.
    bool Run(QString &password, bool &remember);

private:
    QLineEdit *m_password;
    QCheckBox *m_remember;
};

// Program name, version, copyright, from the version block of the running program.
class TQuilletAboutDialog : public TQuilletDialog {
    Q_OBJECT

public:
    explicit TQuilletAboutDialog(QWidget *parent);
};

// The program options: the language of the user interface ("Locale"), chosen among Polish
// and the languages that have a resource file beside the program; it applies from the next
// start.
class TQuilletOptionsDialog : public TQuilletDialog {
    Q_OBJECT

public:
    TQuilletOptionsDialog(QWidget *parent, const QString &appTitle);

protected:
    void accept() override;

private:
    class QComboBox *m_language;
};

// The state of a modem channel before the user goes on to its functions.
class TQuilletDialDialog : public TQuilletDialog {
    Q_OBJECT

public:
    TQuilletDialDialog(QWidget *parent, const QString &caption, const QString &number, bool isOpen,
                       bool connected, int connectedTime);
    // IDOK to go on, IDCANCEL when cancelled.
    int Run();
};

// The question before the clocks of the devices behind name are set.
class TQuilletSynchroDialog : public TQuilletDialog {
    Q_OBJECT

public:
    TQuilletSynchroDialog(QWidget *parent, const QString &name);
    // IDOK to set them, IDCANCEL when cancelled.
    int Run();
};

// The duration of a connection as the dial box shows it: "hh:mm:ss", hours beyond 24 kept.
QString ConnectionTimeText(int milliseconds);
