/*
 * Puts scripted dialog objects behind the dialog class identifiers. Each Execute hands its
 * arguments to Record, which stores the call, runs OnCall and may throw; the boxes that give an
 * answer work it out after that from the script's public fields. OnCall can therefore still change
 * the answer to the call in progress. Factories and dialog objects hold a plain pointer to the
 * TScriptedQuillet, so it has to outlive the objects made from it.
 */
#include "support/ScriptedQuillet.h"

#include "com/ComServer.h"
#include "desktop/MessageBoxFlags.h"

#include <QWidget>

namespace {

// The answer of a box with the buttons of Flags: Result when the box has that button, else its
// default button, as Enter gives it. A real box cannot answer with a button it lacks.
int BoxAnswer(int Flags, int Result)
{
    // The order matters: the position in this list is the number of the default button.
    QList<int> buttons;
    switch (Flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        buttons = {IDOK, IDCANCEL};
        break;
    case MB_ABORTRETRYIGNORE:
        buttons = {IDABORT, IDRETRY, IDIGNORE};
        break;
    case MB_YESNOCANCEL:
        buttons = {IDYES, IDNO, IDCANCEL};
        break;
    case MB_YESNO:
        buttons = {IDYES, IDNO};
        break;
    case MB_RETRYCANCEL:
        buttons = {IDRETRY, IDCANCEL};
        break;
    // A plain OK box lands here, as does a type not listed above. IDCANCEL is not among its
    // buttons, so a scripted Cancel still comes back as IDOK.
    default:
        buttons = {IDOK};
        break;
    }
    if (buttons.contains(Result))
        return Result;
    // The default-button bits count in steps of 0x100, so the shift turns them into an index.
    // MB_YESNO with MB_DEFBUTTON2 (0x100) gives index 1, IDNO. An index past the end of the list
    // falls back to the first button.
    return buttons.value((Flags & MB_DEFMASK) >> 8, buttons.first());
}

// Counts itself among the live objects of its script.
class TScriptedObject {
public:
    explicit TScriptedObject(TScriptedQuillet *script) : m_script(script)
    {
        ++m_script->LiveObjects;
    }
    // Writes through m_script, so an object released after its script is gone would touch freed
    // memory.
    ~TScriptedObject() { --m_script->LiveObjects; }

protected:
    TScriptedQuillet *m_script;
};

// The counting base is inherited privately, as in the classes below: callers see the dialog
// interface, while the class itself can reach m_script.
class TScriptedInfoBox : public IInfoBox, TScriptedObject {
public:
    using TScriptedObject::TScriptedObject;
    void Execute(const QString &ListText, const QString &Header, const QString &Title,
                 const QString &Message, int Flags, int Separator, QWidget *ParentWnd,
                 int &Result) override
    {
        m_script->Record(QStringLiteral("IInfoBox"),
                         {ListText, Header, Title, Message, Flags, Separator}, ParentWnd);
        // Not reached when Record throws, so the caller's Result then keeps the value it had.
        Result = BoxAnswer(Flags, m_script->Result);
    }
};

class TScriptedMessageBox : public IMessageBox, TScriptedObject {
public:
    using TScriptedObject::TScriptedObject;
    void Execute(const QString &Text, const QString &Caption, int Flags, QWidget *ParentWnd,
                 int &Result) override
    {
        m_script->Record(QStringLiteral("IMessageBox"), {Text, Caption, Flags}, ParentWnd);
        Result = BoxAnswer(Flags, m_script->Result);
    }
};

class TScriptedLoginDialog : public ILoginDialogExt, TScriptedObject {
public:
    using TScriptedObject::TScriptedObject;
    void Execute(const QString &Caption, const QString &Prompt, QString &Password, WordBool Option,
                 WordBool &Remember, QWidget *ParentWnd, WordBool &Result) override
    {
        // Recorded before Password and Remember are overwritten, so the call shows what the caller
        // passed in, not the answer.
        m_script->Record(QStringLiteral("ILoginDialogExt"),
                         {Caption, Prompt, Password, int(Option), int(Remember)}, ParentWnd);
        // As the dialog server's prompt: Cancel gives no password and leaves the remember
        // choice as it came.
        Result = m_script->LoginResult;
        Password = Result ? m_script->LoginPassword : QString();
        if (Result)
            Remember = m_script->LoginRemember;
    }
};

class TScriptedAbout : public IAboutIntf, TScriptedObject {
public:
    using TScriptedObject::TScriptedObject;
    void Execute(QWidget *ParentWnd) override
    {
        m_script->Record(QStringLiteral("IAboutIntf"), {}, ParentWnd);
    }
};

class TScriptedOptions : public IOptionIntf, TScriptedObject {
public:
    using TScriptedObject::TScriptedObject;
    void Execute(QWidget *ParentWnd, const QString &AppTitle) override
    {
        m_script->Record(QStringLiteral("IOptionIntf"), {AppTitle}, ParentWnd);
    }
};

class TScriptedDialBox : public IDialBox, TScriptedObject {
public:
    using TScriptedObject::TScriptedObject;
    void Execute(const QString &Caption, const QString &Number, WordBool IsOpen, WordBool Connected,
                 int ConnectedTime, QWidget *ParentWnd, int &Result) override
    {
        m_script->Record(QStringLiteral("IDialBox"),
                         {Caption, Number, int(IsOpen), int(Connected), ConnectedTime}, ParentWnd);
        // IDialBox passes no flags, so the box is taken as OK and Cancel with OK as the default: a
        // scripted IDYES comes back as IDOK.
        Result = BoxAnswer(MB_OKCANCEL, m_script->Result);
    }
};

class TScriptedSynchroBox : public ISynchroBox, TScriptedObject {
public:
    using TScriptedObject::TScriptedObject;
    void Execute(const QString &Name, QWidget *ParentWnd, int &Result) override
    {
        m_script->Record(QStringLiteral("ISynchroBox"), {Name}, ParentWnd);
        Result = BoxAnswer(MB_OKCANCEL, m_script->Result);
    }
};

class TScriptedCheckUpdate : public ICheckUpdate, TScriptedObject {
public:
    using TScriptedObject::TScriptedObject;
    void Execute(int Value) override
    {
        // This interface has no parent argument, so the call is recorded with HasParent false.
        m_script->Record(QStringLiteral("ICheckUpdate"), {Value}, nullptr);
    }
};

template <class T> TClassFactory Factory(TScriptedQuillet *script)
{
    // The lambda captures the script pointer and makes a new object on each call, so LiveObjects
    // follows what the callers still hold.
    return [script] { return std::make_shared<T>(script); };
}

} // namespace

TScriptedQuillet::TScriptedQuillet()
{
    const std::pair<QUuid, TClassFactory> classes[] = {
        {CLASS_InfoBox, Factory<TScriptedInfoBox>(this)},
        {CLASS_MessageBox, Factory<TScriptedMessageBox>(this)},
        {CLASS_LoginDialogExt, Factory<TScriptedLoginDialog>(this)},
        {CLASS_AboutIntf, Factory<TScriptedAbout>(this)},
        {CLASS_OptionIntf, Factory<TScriptedOptions>(this)},
        {CLASS_DialBox, Factory<TScriptedDialBox>(this)},
        {CLASS_SynchroBox, Factory<TScriptedSynchroBox>(this)},
        {CLASS_CheckUpdate, Factory<TScriptedCheckUpdate>(this)},
    };
    // Ownership stays in m_registrations, which ties the registrations to the lifetime of the
    // script.
    for (const auto &[clsid, factory] : classes)
        m_registrations.push_back(std::make_unique<TClassRegistration>(clsid, factory));
}

// m_registrations is declared last and so destroyed first, while Calls, OnCall and the other
// members still exist.
TScriptedQuillet::~TScriptedQuillet() = default;

void TScriptedQuillet::Record(const QString &interfaceName, QVariantList args, QWidget *parent)
{
    TScriptedCall call{interfaceName, std::move(args), parent != nullptr, false};
    // Read at the moment of the call, because the window's state may change once OnCall runs.
    if (parent)
        call.ParentInFront = !parent->isMinimized() && parent->isActiveWindow();
    // Stored before OnCall and Failure, so a call that fails is still listed. OnCall gets the
    // local copy, which stays valid even if a nested dialog makes Calls grow.
    Calls.append(call);
    // What the test does here happens while the box waits for the user, as a real box's loop
    // lets it.
    if (OnCall) {
        // Lives until the end of this block, so the wait covers OnCall and is over before a
        // failure is thrown.
        const TComUserWait wait;
        OnCall(call);
    }
    // Checked after OnCall, which can thus set it for the current call. It is not cleared here:
    // later calls fail as well until the test resets it.
    if (Failure)
        throw EOleException(QStringLiteral("Scripted failure"), *Failure,
                            QStringLiteral("ScriptedQuillet"));
}

QStringList TScriptedQuillet::MessageBoxes() const
{
    QStringList boxes;
    // The positions 0, 1 and 2 rely on the argument order that TScriptedMessageBox records. Text
    // "Quit?", caption "App" and flags 4 give "Quit?|App|4".
    for (const TScriptedCall &call : Calls)
        if (call.Interface == QLatin1String("IMessageBox"))
            boxes << QStringLiteral("%1|%2|%3")
                         .arg(call.Args.value(0).toString(), call.Args.value(1).toString())
                         .arg(call.Args.value(2).toInt());
    return boxes;
}
