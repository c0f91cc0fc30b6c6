#pragma once
// Dialog objects that stand in for the dialog server's while a test runs: registered under
// the same class identifiers, each records the call it gets and answers as the test says,
// showing nothing.

#include "Quillet_TLB.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct TScriptedCall {
    QString Interface; // "IInfoBox", "IMessageBox", ...
    QVariantList Args; // the arguments in order, ParentWnd and results left out
    bool HasParent = false;
    bool ParentInFront = false; // the parent window was restored and active during the call
};

class TScriptedQuillet {
public:
    TScriptedQuillet();
    ~TScriptedQuillet();
    TScriptedQuillet(const TScriptedQuillet &) = delete;
    TScriptedQuillet &operator=(const TScriptedQuillet &) = delete;

    QList<TScriptedCall> Calls;
    // What the dialogs with a button result answer when the box has that button; a box
    // without it answers with its default button.
    int Result = 1;
    WordBool LoginResult = WordTrue; // the login prompt's answer; Cancel gives no password
    QString LoginPassword;
    WordBool LoginRemember = WordFalse;
    std::optional<HRESULT> Failure; // when set, Execute fails with it after recording
    int LiveObjects = 0;            // objects made and not yet released
    // Called with every call as it is recorded, before the answer goes back.
    std::function<void(const TScriptedCall &)> OnCall;

    // Records a call; raises Failure when set.
    void Record(const QString &interfaceName, QVariantList args, QWidget *parent);
    // The message boxes shown so far, each as "text|caption|flags".
    QStringList MessageBoxes() const;

private:
    std::vector<std::unique_ptr<TClassRegistration>> m_registrations;
};
