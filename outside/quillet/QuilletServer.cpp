/*
 * Serves the program's dialogs as objects that clients reach by class identifier.
 * RegisterQuilletServer hands the call server one factory per class, and a factory makes a new
 * object each time it is called. An object holds no state: its Execute builds a dialog on the
 * stack, gives it the owner window, runs it modally and writes any answer into the reference
 * parameters. The owner must be set before the dialog runs, because running it blocks until the
 * user answers.
 */
#include "QuilletServer.h"

#include "QuilletDialogs.h"
#include "Quillet_TLB.h"
#include "com/ComServer.h"

namespace {

// Every box waits for the user in a box of the call server (TComUserWaitBox): the calls of the
// program's other clients go on meanwhile, and the box stays until it is answered.
class TInfoBox : public IInfoBox {
public:
    void Execute(const QString &ListText, const QString &Header, const QString &Title,
                 const QString &Message, int Flags, int Separator, QWidget *ParentWnd,
                 int &Result) override
    {
        const TComUserWaitBox<TQuilletMessageDialog> dialog(Title, Message, Flags);
        dialog->SetOwner(ParentWnd);
        // Separator arrives as a number and is cut to one UTF-16 unit: 9 splits the columns at
        // tabs, and bits above the low 16 are dropped.
        dialog->SetList(Header, ListText, QChar(char16_t(Separator)));
        Result = dialog->Run();
    }
};

class TMessageBox : public IMessageBox {
public:
    void Execute(const QString &Text, const QString &Caption, int Flags, QWidget *ParentWnd,
                 int &Result) override
    {
        const TComUserWaitBox<TQuilletMessageDialog> dialog(Caption, Text, Flags);
        dialog->SetOwner(ParentWnd);
        Result = dialog->Run();
    }
};

class TLoginDialogExt : public ILoginDialogExt {
public:
    void Execute(const QString &Caption, const QString &Prompt, QString &Password, WordBool Option,
                 WordBool &Remember, QWidget *ParentWnd, WordBool &Result) override
    {
        // Comparing with WordFalse rather than WordTrue lets any other value a client passes count
        // as true.
        const TComUserWaitBox<TQuilletLoginDialog> dialog(Caption, Prompt, Option != WordFalse,
                                                          Remember != WordFalse);
        dialog->SetOwner(ParentWnd);
        bool remember = Remember != WordFalse;
        // Password only carries an answer out: text the caller left in it is neither offered in
        // the dialog nor mistaken for typed input after a cancel.
        Password.clear();
        const bool confirmed = dialog->Run(Password, remember);
        Remember = remember ? WordTrue : WordFalse;
        Result = confirmed ? WordTrue : WordFalse;
    }
};

class TAboutIntf : public IAboutIntf {
public:
    void Execute(QWidget *ParentWnd) override
    {
        const TComUserWaitBox<TQuilletAboutDialog> dialog;
        dialog->SetOwner(ParentWnd);
        // The interface has no result parameter, so the dialog's return code is dropped.
        dialog->exec();
    }
};

class TOptionIntf : public IOptionIntf {
public:
    void Execute(QWidget *ParentWnd, const QString &AppTitle) override
    {
        const TComUserWaitBox<TQuilletOptionsDialog> dialog(AppTitle);
        dialog->SetOwner(ParentWnd);
        dialog->exec();
    }
};

class TDialBox : public IDialBox {
public:
    void Execute(const QString &Caption, const QString &Number, WordBool IsOpen, WordBool Connected,
                 int ConnectedTime, QWidget *ParentWnd, int &Result) override
    {
        const TComUserWaitBox<TQuilletDialDialog> dialog(Caption, Number, IsOpen != WordFalse,
                                                         Connected != WordFalse, ConnectedTime);
        dialog->SetOwner(ParentWnd);
        Result = dialog->Run();
    }
};

class TSynchroBox : public ISynchroBox {
public:
    void Execute(const QString &Name, QWidget *ParentWnd, int &Result) override
    {
        const TComUserWaitBox<TQuilletSynchroDialog> dialog(Name);
        dialog->SetOwner(ParentWnd);
        Result = dialog->Run();
    }
};

// There is no update service to ask on this platform: the check finds nothing.
class TCheckUpdate : public ICheckUpdate {
public:
    // Returns at once whatever the argument, and shows no box.
    void Execute(int) override {}
};

template <class T> TClassFactory Factory()
{
    // The lambda captures nothing, so it can be kept and called at any time after registration.
    return [] { return std::make_shared<T>(); };
}

} // namespace

void RegisterQuilletServer()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    // Every Factory<T>() has the same return type, so the compiler does not notice an identifier
    // paired with the wrong class; check each pair by hand when adding one.
    CoRegisterClassObject(CLASS_InfoBox, Factory<TInfoBox>());
    CoRegisterClassObject(CLASS_MessageBox, Factory<TMessageBox>());
    CoRegisterClassObject(CLASS_LoginDialogExt, Factory<TLoginDialogExt>());
    CoRegisterClassObject(CLASS_AboutIntf, Factory<TAboutIntf>());
    CoRegisterClassObject(CLASS_OptionIntf, Factory<TOptionIntf>());
    CoRegisterClassObject(CLASS_DialBox, Factory<TDialBox>());
    CoRegisterClassObject(CLASS_SynchroBox, Factory<TSynchroBox>());
    CoRegisterClassObject(CLASS_CheckUpdate, Factory<TCheckUpdate>());
}
