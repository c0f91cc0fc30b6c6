#pragma once
// Whether controls are drawn in the current visual style. Qt always draws through the
// program's style, so both are true unless a program (or a test) switches to the classic look.

bool ThemeServicesEnabled();
bool NewStyleControls();
void SetThemeServicesEnabled(bool Enabled);
