#pragma once
// The float edit with a spin button at its edge: the value steps by IncrementBySpin with
// the mouse (with auto-repeat) and the arrow keys, within the bounds of the edit.

#include "ValCtrls.h"
#include "ValSpin.h"

using TSpinFloatEditBase = TSpinEdit<TFloatEdit, double>;

class TSpinFloatEdit : public TSpinFloatEditBase {
    Q_OBJECT

public:
    explicit TSpinFloatEdit(QWidget *parent = nullptr);
    ~TSpinFloatEdit() override;
};
