#pragma once
// A program's object library: D-Bus introspection XML whose annotations carry the library's
// identity, the GUIDs of interfaces and classes, DISPIDs and help strings. The server serves
// and checks calls by it; the client proxies are generated from the same file.

#include "vcl/SysUtils.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

ORVIX_EXCEPTION_CLASS(ETypeLibraryError, Exception)

struct TComArgument {
    QString Name;
    // The D-Bus signature of the argument.
    QString Type;
};

struct TComMethodInfo {
    QString Name;
    int DispId = 0;
    QList<TComArgument> In;
    QList<TComArgument> Out;
    QMap<QString, QString> Annotations;
    QString InSignature() const;
    QString OutSignature() const;
};

struct TComPropertyInfo {
    QString Name;
    QString Type;
    bool Readable = false;
    bool Writable = false;
    int DispId = 0;
    // The enumeration whose members the value counts, empty for a plain value.
    QString Enum;
};

struct TComInterfaceInfo {
    QString Name;
    QString IID;
    QString HelpString;
    // The interface this one extends; an object that implements this one implements it too.
    QString Inherits;
    QList<TComMethodInfo> Methods;
    QList<TComPropertyInfo> Properties;
    // The interface element as it stands in the library, for introspection.
    QString Xml;
    const TComMethodInfo *FindMethod(const QString &Name) const;
    const TComPropertyInfo *FindProperty(const QString &Name) const;
};

struct TComCoClassInfo {
    QString Name;
    QString CLSID;
    QString DefaultInterface;
    // "Free", "Apartment" (the object's members never run at the same time) or "Single" (the
    // object lives on the main thread: made, called and destroyed there between its events).
    QString ThreadingModel;
    QString HelpString;
};

class TComTypeLibrary {
public:
    // Raises ETypeLibraryError for a document that is no introspection XML or names no
    // library, and for a class or interface whose base it does not hold.
    explicit TComTypeLibrary(const QByteArray &Xml);

    QString Name;
    QString LIBID;
    QString Version;
    QString HelpString;
    // The bus name of the library's server and the path of its class factory.
    QString Service;
    QString FactoryPath;
    QList<TComInterfaceInfo> Interfaces;
    QList<TComCoClassInfo> CoClasses;
    // Enumerations by name: their members in value order.
    QMap<QString, QStringList> Enums;

    const TComInterfaceInfo *FindInterface(const QString &Name) const;
    // By class name, or by program identifier ("<Library>.<Class>") or CLSID text with braces,
    // both in letters of either case.
    const TComCoClassInfo *FindCoClass(const QString &NameOrCLSID) const;
    // What an object of the class implements: its default interface, then every interface
    // that one extends, in turn.
    QStringList InterfacesOf(const TComCoClassInfo &CoClass) const;
};
