#pragma once
// An edit field with a small button at its right edge that opens whatever the program
// connects to it; typing into the field can be turned off, so the value only comes from the
// button.

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>
#include <functional>

class TComboEdit : public QWidget {
    Q_OBJECT
public:
    explicit TComboEdit(QWidget *Parent = nullptr);

    QString Text() const { return m_edit->text(); }
    void SetText(const QString &Value) { m_edit->setText(Value); }
    bool DirectInput() const { return !m_edit->isReadOnly(); }
    void SetDirectInput(bool Value) { m_edit->setReadOnly(!Value); }
    int ButtonWidth() const { return m_button->width(); }
    void SetButtonWidth(int Value);
    // The button's face: "…" for a button that opens a dialog.
    void SetGlyphText(const QString &Value) { m_button->setText(Value); }

    QLineEdit *Edit() const { return m_edit; }
    QToolButton *Button() const { return m_button; }

    std::function<void(QObject *Sender)> OnButtonClick;

signals:
    void buttonClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QLineEdit *m_edit;
    QToolButton *m_button;
};
