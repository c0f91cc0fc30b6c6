#pragma once
// Settings and data folders: single registry values under the product key, the three data
// folders, and a font stored as a group of values.

#include "registry/Registry.h"
#include "vcl/Graphics.h"

#include <QString>

// The product key under both roots.
inline const QString OrvixRegistryKey = QStringLiteral("\\Software\\Kolmar\\Orvix");

void MyDocumentsPath(QString &Path);
void DefaultPath(const QString &Name, QString &Path);
void GetPathSetting(const QString &Key, const QString &Name, bool &SiteNameAsDirectory,
                    bool &DeviceNameAsDirectory, QString &Path);

bool RegReadInteger(const QString &Key, const QString &Name, int &Value);
bool RegReadString(const QString &Key, const QString &Name, QString &Value);
bool RegReadBool(const QString &Key, const QString &Name, bool &Value);
bool RegWriteInteger(const QString &Key, const QString &Name, int Value);
bool RegWriteBool(const QString &Key, const QString &Name, bool Value);

QString FontStyleToText(TFontStyles Style);
TFontStyles TextToFontStyle(const QString &Text);
void RegWriteFont(TRegistry &Registry, const QString &Prefix, const TFont &Font);
void RegReadFont(TRegistry &Registry, const QString &Prefix, TFont &Font);
