#pragma once
// The welcome form: a borderless picture with the product's name and field, shown over
// everything for a moment while the site manager starts. A click on it, any key, or its timer
// closes and frees it. It is a splash window, so no dialog takes it as its parent.

#include <QWidget>

class QLabel;
class QTimer;
class TGPanel;
class TPanel;

class TWelcomeForm : public QWidget {
    Q_OBJECT
public:
    explicit TWelcomeForm(QWidget *Parent = nullptr);
    ~TWelcomeForm() override;

    // The form closes Interval ms from now.
    void StartTimer(int Interval);

    TPanel *Panel1 = nullptr;
    QLabel *Label1 = nullptr;
    TGPanel *GPanel1 = nullptr;
    QLabel *Image1 = nullptr;
    TPanel *Panel2 = nullptr;
    QLabel *Image2 = nullptr;
    QTimer *Timer1 = nullptr;

protected:
    void showEvent(QShowEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void FormCreate();
    void FormShow();
    void CloseForm();
};

// The welcome form while it exists; null before and after.
extern TWelcomeForm *WelcomeForm;
