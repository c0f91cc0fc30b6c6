/*
 * Creates the dialog server's objects, each through CreateComObject with a class identifier and
 * the interface the caller will use. The two must stay paired, since the compiler cannot check
 * that an identifier's class offers that interface. Nothing is kept here: every call makes its own
 * request.
 */
#include "Quillet_TLB.h"

std::shared_ptr<IInfoBox> CoInfoBox::Create()
{
    return CreateComObject<IInfoBox>(CLASS_InfoBox);
}

std::shared_ptr<IMessageBox> CoMessageBox::Create()
{
    return CreateComObject<IMessageBox>(CLASS_MessageBox);
}

std::shared_ptr<ILoginDialogExt> CoLoginDialogExt::Create()
{
    return CreateComObject<ILoginDialogExt>(CLASS_LoginDialogExt);
}

std::shared_ptr<IAboutIntf> CoAboutIntf::Create()
{
    return CreateComObject<IAboutIntf>(CLASS_AboutIntf);
}

std::shared_ptr<IOptionIntf> CoOptionIntf::Create()
{
    return CreateComObject<IOptionIntf>(CLASS_OptionIntf);
}

std::shared_ptr<IDialBox> CoDialBox::Create()
{
    return CreateComObject<IDialBox>(CLASS_DialBox);
}

std::shared_ptr<ISynchroBox> CoSynchroBox::Create()
{
    return CreateComObject<ISynchroBox>(CLASS_SynchroBox);
}

std::shared_ptr<ICheckUpdate> CoCheckUpdate::Create()
{
    return CreateComObject<ICheckUpdate>(CLASS_CheckUpdate);
}
