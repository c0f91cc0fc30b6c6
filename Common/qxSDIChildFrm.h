#pragma once
// The base of the single-document child windows (the network configuration editor).

#include "qxBaseFrm.h"

class TqxSDIChildForm : public TqxBaseForm {
    Q_OBJECT

public:
    explicit TqxSDIChildForm(QWidget *parent = nullptr);
};
