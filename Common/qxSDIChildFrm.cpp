/*
 * Passes the parent to the base form and sets the object name.
 */
#include "qxSDIChildFrm.h"

TqxSDIChildForm::TqxSDIChildForm(QWidget *parent) : TqxBaseForm(parent)
{
    setObjectName(QStringLiteral("qxSDIChildForm"));
}
