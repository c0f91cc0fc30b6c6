#pragma once
// Form resources: for each form class, the routine that gives a form that class's own part of
// its texts (captions, labels, hints), looked up through the translation installed at the
// time. A form class registers its routine under its class name; re-reading a form runs the
// routines of its classes, base class first, on the existing form and its widgets.
//
//   // in the form's .cpp
//   static const bool registered = RegisterFormResource(&TSiteListForm::ReadFormTexts);
//
// The class needs Q_OBJECT: its name is taken from its meta-object.

#include "resources/ResourceModules.h"

#include <QWidget>
#include <functional>

using TFormResourceReader = std::function<void(QWidget *Form)>;

// Returns true, so that a static initialiser can register.
bool RegisterFormResource(const char *ClassName, TFormResourceReader Reader);

template <class TForm> bool RegisterFormResource(void (TForm::*Reader)())
{
    return RegisterFormResource(TForm::staticMetaObject.className(), [Reader](QWidget *Form) {
        (static_cast<TForm *>(Form)->*Reader)();
    });
}

// The form resource ResName of Module (a loaded library carries the program's forms in its
// own language); empty when the module has none of that name.
TFormResourceReader FindFormResource(HMODULE Module, const QString &ResName);
