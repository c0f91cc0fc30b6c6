#pragma once
// The integer edit with a spin button at its edge: the value steps by IncrementBySpin with
// the mouse (with auto-repeat) and the arrow keys, within the bounds of the edit.

#include "ValCtrls.h"
#include "ValSpin.h"

using TSpinIntegerEditBase = TSpinEdit<TIntegerEdit, int>;

class TSpinIntegerEdit : public TSpinIntegerEditBase {
    Q_OBJECT

public:
    explicit TSpinIntegerEdit(QWidget *parent = nullptr);
    ~TSpinIntegerEdit() override;
};
