#pragma once
// What the three kinds of configuration item share: a name, a section of the configuration
// file of their own, and one row of the configuration editor's in-place field. The editor
// and the device list tell the kinds apart by dynamic_cast.

#include "EditorCombo.h"

#include <QString>

class TCustomIniFile;

// The texts the items fail with; the device list and the file loader show them as they are.
extern const QString SDeviceLibrariesMissing; // "Biblioteki urządzeń nie zostały zainstalowane"
extern const QString SChannelUnavailable; // "Niedostępny intefejs komunikacyjny serwera Modbus"

class TContainerItem {
public:
    TContainerItem() = default;
    virtual ~TContainerItem() = default;
    TContainerItem(const TContainerItem &) = delete;
    TContainerItem &operator=(const TContainerItem &) = delete;

    virtual QString Name() const = 0;
    virtual void SetName(const QString &Value) = 0;

    virtual void LoadFromIni(const TCustomIniFile &Ini, const QString &Section) = 0;
    virtual void SaveToIni(TCustomIniFile &Ini, const QString &Section) const = 0;

    virtual void FillEditor(int Row, TEditorCombo &Combo) const = 0;
    virtual void ApplyEditor(int Row, const TEditorCombo &Combo) = 0;
};

// Value as one line of the configuration file: every control character (C0, DEL and C1)
// becomes a blank, but the five C1 controls that stand for bytes of the file's code page. Names
// come from relays, device objects, typing and imported files; a line break among them would
// otherwise make the ini file refuse the whole save.
QString IniLineText(const QString &Value);
// A value read from the configuration file as a save will write it and the next read give it
// back: IniLineText without the blanks at either end, which the file's reader drops. What the
// read makes of a value (above all the host, which decides the machine of an interface's
// channel) is then what it makes of it once saved.
QString IniReadText(const QString &Value);

// Makes the editor's field a plain edit field holding Text.
void FillEditField(TEditorCombo &Combo, const QString &Text);

// Raises the list index error, as the class library's lists do, when Index is not a position
// of a list of Count entries.
void CheckListIndex(int Index, int Count);
