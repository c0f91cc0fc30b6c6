#pragma once
// What the user sees of the configuration's file and of the editor's run: the wait window
// while the file is read or written, the box of a read that failed, the device list closed
// while the editor runs. The device list, the editor and the automation object come here; the
// configuration itself only reports.

#include <QString>

class TContainerNet;

// TContainerNet::LoadFromFile inside the wait window. A failure is shown in a message box, and
// settled once the box is answered. False when the box was shown.
bool LoadFromFileShown(TContainerNet &Net, const QString &FileName, bool Append);
// TContainerNet::SaveToFile inside the wait window; raises as it does.
void SaveToFileShown(TContainerNet &Net, const QString &FileName);
// Reloads the configuration and runs the editor on it, the device list closed meanwhile and
// shown again afterwards, also when the editor fails. Refused (CheckNotInUse) while its editor
// runs already. The editor waits for the user: other clients' calls are served while it runs.
void ShowConfig(TContainerNet &Net);
