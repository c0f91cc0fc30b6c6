#pragma once
// The standard edit controls as the system's forms use them: a single-line edit that knows
// whether the user changed it, and a combo box with the three styles of the class library.

#include <QComboBox>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

using TWinControl = QWidget;

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget *Parent = nullptr);
    bool Modified() const { return isModified(); }
    void SetModified(bool Value) { setModified(Value); }
    QString Text() const { return text(); }
    void SetText(const QString &Value) { setText(Value); }
    void SelectAll() { selectAll(); }
};

// 0: an edit field with a drop-down list, 1: an edit field alone, 2: a fixed drop-down list.
enum TComboBoxStyle { csDropDown = 0, csSimple = 1, csDropDownList = 2 };

class TComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBox(QWidget *Parent = nullptr);

    TComboBoxStyle Style() const { return m_style; }
    void SetStyle(TComboBoxStyle Value);
    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int Value) { setCurrentIndex(Value); }
    QStringList Items() const;
    void SetItems(const QStringList &Items);
    QString Text() const { return currentText(); }
    void SetText(const QString &Value);

protected:
    void showPopup() override;

private:
    TComboBoxStyle m_style = csDropDown;
};
