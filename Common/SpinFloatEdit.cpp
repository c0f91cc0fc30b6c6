/*
 * Builds the float spin edit by handing parent on; its behaviour is inherited.
 */
#include "SpinFloatEdit.h"

TSpinFloatEdit::TSpinFloatEdit(QWidget *parent) : TSpinFloatEditBase(parent) {}

TSpinFloatEdit::~TSpinFloatEdit() = default;
