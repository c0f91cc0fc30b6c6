#include "QuilletServer.h"

#include "QuilletDialogs.h"
#include "Quillet_TLB.h"
#include "com/ComServer.h"

#include <QPointer>

#include <utility>

namespace {

// A box of the server while it is shown: made without a parent and over the window it is shown
// for, freed once answered. It waits for the user: calls of the program's other clients go on
// meanwhile, and whatever they close and free, the box stays until it is answered.
template <class TDialog> class TShownBox {
public:
    template <class... TArgs>
    explicit TShownBox(QWidget *Owner, TArgs &&...Args)
        : FDialog(new TDialog(nullptr, std::forward<TArgs>(Args)...))
    {
        FDialog->SetOwner(Owner);
    }
    ~TShownBox() { delete FDialog.data(); }
    TShownBox(const TShownBox &) = delete;
    TShownBox &operator=(const TShownBox &) = delete;

    TDialog &operator*() const { return *FDialog; }
    TDialog *operator->() const { return FDialog.data(); }

private:
    const TComUserWait FWait;
    QPointer<TDialog> FDialog;
};

class TInfoBox : public IInfoBox {
public:
    void Execute(const QString &ListText, const QString &Header, const QString &Title,
                 const QString &Message, int Flags, int Separator, QWidget *ParentWnd,
                 int &Result) override
    {
        const TShownBox<TQuilletMessageDialog> dialog(ParentWnd, Title, Message, Flags);
        dialog->SetList(Header, ListText, QChar(char16_t(Separator)));
        Result = dialog->Run();
    }
};

class TMessageBox : public IMessageBox {
public:
    void Execute(const QString &Text, const QString &Caption, int Flags, QWidget *ParentWnd,
                 int &Result) override
    {
        const TShownBox<TQuilletMessageDialog> dialog(ParentWnd, Caption, Text, Flags);
        Result = dialog->Run();
    }
};

class TLoginDialogExt : public ILoginDialogExt {
public:
    void Execute(const QString &Caption, const QString &Prompt, QString &Password, WordBool Option,
                 WordBool &Remember, QWidget *ParentWnd, WordBool &Result) override
    {
        const TShownBox<TQuilletLoginDialog> dialog(ParentWnd, Caption, Prompt, Option != WordFalse,
                                                    Remember != WordFalse);
        bool remember = Remember != WordFalse;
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
        const TShownBox<TQuilletAboutDialog> dialog(ParentWnd);
        dialog->exec();
    }
};

class TOptionIntf : public IOptionIntf {
public:
    void Execute(QWidget *ParentWnd, const QString &AppTitle) override
    {
        const TShownBox<TQuilletOptionsDialog> dialog(ParentWnd, AppTitle);
        dialog->exec();
    }
};

class TDialBox : public IDialBox {
public:
    void Execute(const QString &Caption, const QString &Number, WordBool IsOpen, WordBool Connected,
                 int ConnectedTime, QWidget *ParentWnd, int &Result) override
    {
        const TShownBox<TQuilletDialDialog> dialog(ParentWnd, Caption, Number, IsOpen != WordFalse,
                                                   Connected != WordFalse, ConnectedTime);
        Result = dialog->Run();
    }
};

class TSynchroBox : public ISynchroBox {
public:
    void Execute(const QString &Name, QWidget *ParentWnd, int &Result) override
    {
        const TShownBox<TQuilletSynchroDialog> dialog(ParentWnd, Name);
        Result = dialog->Run();
    }
};

// There is no update service to ask on this platform: the check finds nothing.
class TCheckUpdate : public ICheckUpdate {
public:
    void Execute(int) override {}
};

template <class T> TClassFactory Factory()
{
    return [] { return std::make_shared<T>(); };
}

} // namespace

void RegisterQuilletServer()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    CoRegisterClassObject(CLASS_InfoBox, Factory<TInfoBox>());
    CoRegisterClassObject(CLASS_MessageBox, Factory<TMessageBox>());
    CoRegisterClassObject(CLASS_LoginDialogExt, Factory<TLoginDialogExt>());
    CoRegisterClassObject(CLASS_AboutIntf, Factory<TAboutIntf>());
    CoRegisterClassObject(CLASS_OptionIntf, Factory<TOptionIntf>());
    CoRegisterClassObject(CLASS_DialBox, Factory<TDialBox>());
    CoRegisterClassObject(CLASS_SynchroBox, Factory<TSynchroBox>());
    CoRegisterClassObject(CLASS_CheckUpdate, Factory<TCheckUpdate>());
}
