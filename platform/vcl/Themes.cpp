#include "Themes.h"

namespace {
bool themesEnabled = true;
}

bool ThemeServicesEnabled()
{
    return themesEnabled;
}

bool NewStyleControls()
{
    // The controls of every Qt style have the flat 3D look; only the themes switch matters.
    return true;
}

void SetThemeServicesEnabled(bool Enabled)
{
    themesEnabled = Enabled;
}
