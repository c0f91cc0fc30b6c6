// Stand-in for the dialog server's message box until that branch is merged; this whole folder
// is deleted then. The converter never reaches it (it has no display to show a box on).

#include "qxQuilletLib.h"

int ShowMessageBox(const QString &, const QString &, int) { return 7; }
