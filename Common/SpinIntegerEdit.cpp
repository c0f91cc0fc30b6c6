/*
 * Builds the integer spin edit, leaving stepping and bounds to the inherited template.
 */
#include "SpinIntegerEdit.h"

TSpinIntegerEdit::TSpinIntegerEdit(QWidget *parent) : TSpinIntegerEditBase(parent) {}

TSpinIntegerEdit::~TSpinIntegerEdit() = default;
