#pragma once
// Client declarations of the dialog server's objects: one interface per dialog with the one
// member the programs call, and one creator class per object, which makes the object by its
// class identifier. A member that fails raises EOleException (or another EOleSysError) in
// the caller; so does the creation of a class that is not registered.

#include "com/ClassRegistry.h"

#include <QString>
#include <QUuid>
#include <memory>

class QWidget;

inline const QUuid CLASS_InfoBox{"{11D2CF8D-3A4D-4634-900C-8A979C49C908}"};
inline const QUuid CLASS_MessageBox{"{298F99E0-08A7-4D19-86C9-D296D23FD3EC}"};
inline const QUuid CLASS_LoginDialogExt{"{3B48F125-8FBB-491C-ABFB-9F71124EADBB}"};
inline const QUuid CLASS_AboutIntf{"{ABB98DAC-C72F-4489-9013-541286CED0A5}"};
inline const QUuid CLASS_OptionIntf{"{E4A7CA50-25BD-49C9-8514-3C656A25A9A6}"};
inline const QUuid CLASS_DialBox{"{D2AF667C-2834-4550-AC73-84E78ADE7C42}"};
inline const QUuid CLASS_SynchroBox{"{DC2C15A9-B537-4AA4-B614-A13912C6A0BF}"};
inline const QUuid CLASS_CheckUpdate{"{D4D01487-6608-42AA-BA7D-339B380C1D6A}"};

inline const QUuid IID_IInfoBox{"{F8CB125F-EF29-4CE5-BF00-F7DBB407E7A5}"};
inline const QUuid IID_IMessageBox{"{EE7E4DF5-B4D1-49B0-BAD3-1318BDBD53A3}"};
inline const QUuid IID_ILoginDialogExt{"{9827D454-41A4-4C0A-B739-76A367BA8258}"};
inline const QUuid IID_IAboutIntf{"{E0982DFF-07F6-45E3-A9FC-E06AE4F8F0F8}"};
inline const QUuid IID_IOptionIntf{"{BBE8375F-403C-42F3-BBEE-E4796B43FD54}"};
inline const QUuid IID_IDialBox{"{BC120242-CF73-4C6C-B070-EA74E9ED2912}"};
inline const QUuid IID_ISynchroBox{"{491C9028-58F5-4C94-83BC-2285EE456A81}"};
inline const QUuid IID_ICheckUpdate{"{2EED8051-ACF3-4B35-8519-84D63A560EEA}"};

// Every Execute is modal and returns when the user has closed the dialog. ParentWnd is the
// window the dialog belongs to (may be null).

// A list of rows: ListText holds one row per line (CR LF), its columns separated by the
// character whose code is Separator; Header holds the column titles the same way. Flags
// are message-box flags (buttons, icon, default button); Result is the button pressed.
class IInfoBox : public IUnknown {
public:
    virtual void Execute(const QString &ListText, const QString &Header, const QString &Title,
                         const QString &Message, int Flags, int Separator, QWidget *ParentWnd,
                         int &Result) = 0;
};

class IMessageBox : public IUnknown {
public:
    virtual void Execute(const QString &Text, const QString &Caption, int Flags, QWidget *ParentWnd,
                         int &Result) = 0;
};

// A password prompt; Option offers the remember choice, Remember comes in with the caller's
// choice and goes back with the user's; Result true when the user confirmed.
class ILoginDialogExt : public IUnknown {
public:
    virtual void Execute(const QString &Caption, const QString &Prompt, QString &Password,
                         WordBool Option, WordBool &Remember, QWidget *ParentWnd,
                         WordBool &Result) = 0;
};

class IAboutIntf : public IUnknown {
public:
    virtual void Execute(QWidget *ParentWnd) = 0;
};

class IOptionIntf : public IUnknown {
public:
    virtual void Execute(QWidget *ParentWnd, const QString &AppTitle) = 0;
};

// The state of a modem channel (ConnectedTime in milliseconds); Result IDCANCEL when the user
// cancelled.
class IDialBox : public IUnknown {
public:
    virtual void Execute(const QString &Caption, const QString &Number, WordBool IsOpen,
                         WordBool Connected, int ConnectedTime, QWidget *ParentWnd,
                         int &Result) = 0;
};

// The question before the clocks of the devices behind Name are set; Result IDCANCEL when the
// user cancelled.
class ISynchroBox : public IUnknown {
public:
    virtual void Execute(const QString &Name, QWidget *ParentWnd, int &Result) = 0;
};

class ICheckUpdate : public IUnknown {
public:
    virtual void Execute(int Value) = 0;
};

class CoInfoBox {
public:
    static std::shared_ptr<IInfoBox> Create();
};
class CoMessageBox {
public:
    static std::shared_ptr<IMessageBox> Create();
};
class CoLoginDialogExt {
public:
    static std::shared_ptr<ILoginDialogExt> Create();
};
class CoAboutIntf {
public:
    static std::shared_ptr<IAboutIntf> Create();
};
class CoOptionIntf {
public:
    static std::shared_ptr<IOptionIntf> Create();
};
class CoDialBox {
public:
    static std::shared_ptr<IDialBox> Create();
};
class CoSynchroBox {
public:
    static std::shared_ptr<ISynchroBox> Create();
};
class CoCheckUpdate {
public:
    static std::shared_ptr<ICheckUpdate> Create();
};
