/*
 * Turns introspection XML into lists of interfaces, methods, properties and classes, and answers
 * lookups in them. The constructor parses in one pass over the interface elements, taking the
 * library's own data from an interface that carries it, and checks the links between names only
 * when that pass is over. The lookups are linear searches that return pointers into the object's
 * own lists, so the pointers hold only while the object lives and those lists stay unchanged.
 */
#include "ComTypeLibrary.h"

#include <QDomDocument>
#include <QTextStream>

static const QString Prefix = QStringLiteral("pl.kolmar.Orvix.");

// Joins the types in document order: arguments of type s and i give "si", and no arguments give an
// empty string.
QString TComMethodInfo::InSignature() const
{
    QString s;
    for (const TComArgument &a : In)
        s += a.Type;
    return s;
}

QString TComMethodInfo::OutSignature() const
{
    QString s;
    for (const TComArgument &a : Out)
        s += a.Type;
    return s;
}

const TComMethodInfo *TComInterfaceInfo::FindMethod(const QString &Name) const
{
    for (const TComMethodInfo &m : Methods)
        if (m.Name == Name)
            return &m;
    return nullptr;
}

const TComPropertyInfo *TComInterfaceInfo::FindProperty(const QString &Name) const
{
    for (const TComPropertyInfo &p : Properties)
        if (p.Name == Name)
            return &p;
    return nullptr;
}

// The annotations directly inside Element, by name.
static QMap<QString, QString> Annotations(const QDomElement &Element)
{
    QMap<QString, QString> result;
    // Only direct children are visited, so an interface does not pick up the notes of its methods.
    // Where a name occurs twice, the later value replaces the earlier.
    for (QDomElement a = Element.firstChildElement(QStringLiteral("annotation")); !a.isNull();
         a = a.nextSiblingElement(QStringLiteral("annotation")))
        result.insert(a.attribute(QStringLiteral("name")), a.attribute(QStringLiteral("value")));
    return result;
}

static int DispIdOf(const QMap<QString, QString> &Notes)
{
    // A missing note, or one that is no decimal number, gives 0, the same as the fields' default.
    return Notes.value(Prefix + QStringLiteral("DispId")).toInt();
}

TComTypeLibrary::TComTypeLibrary(const QByteArray &Xml)
{
    QDomDocument doc;
    QString error;
    int line = 0;
    if (!doc.setContent(Xml, &error, &line))
        throw ETypeLibraryError(
            QStringLiteral("Type library is no XML (line %1): %2").arg(line).arg(error));
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QStringLiteral("node"))
        throw ETypeLibraryError(QStringLiteral("Type library is no introspection document"));
    FactoryPath = root.attribute(QStringLiteral("name"));

    for (QDomElement e = root.firstChildElement(QStringLiteral("interface")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("interface"))) {
        TComInterfaceInfo info;
        info.Name = e.attribute(QStringLiteral("name"));
        const QMap<QString, QString> notes = Annotations(e);
        info.IID = notes.value(Prefix + QStringLiteral("IID"));
        info.HelpString = notes.value(Prefix + QStringLiteral("HelpString"));
        info.Inherits = notes.value(Prefix + QStringLiteral("Inherits"));
        for (QDomElement m = e.firstChildElement(QStringLiteral("method")); !m.isNull();
             m = m.nextSiblingElement(QStringLiteral("method"))) {
            TComMethodInfo method;
            method.Name = m.attribute(QStringLiteral("name"));
            method.Annotations = Annotations(m);
            method.DispId = DispIdOf(method.Annotations);
            for (QDomElement a = m.firstChildElement(QStringLiteral("arg")); !a.isNull();
                 a = a.nextSiblingElement(QStringLiteral("arg"))) {
                const TComArgument arg{a.attribute(QStringLiteral("name")),
                                       a.attribute(QStringLiteral("type"))};
                // A missing direction counts as "in", as D-Bus has it for methods. Each list keeps
                // document order, which the signatures depend on.
                if (a.attribute(QStringLiteral("direction"), QStringLiteral("in")) ==
                    QStringLiteral("out"))
                    method.Out.append(arg);
                else
                    method.In.append(arg);
            }
            info.Methods.append(method);
        }
        for (QDomElement p = e.firstChildElement(QStringLiteral("property")); !p.isNull();
             p = p.nextSiblingElement(QStringLiteral("property"))) {
            TComPropertyInfo property;
            property.Name = p.attribute(QStringLiteral("name"));
            property.Type = p.attribute(QStringLiteral("type"));
            const QString access = p.attribute(QStringLiteral("access"));
            // The value "readwrite" contains both words and so sets both flags; a missing
            // attribute sets neither.
            property.Readable = access.contains(QStringLiteral("read"));
            property.Writable = access.contains(QStringLiteral("write"));
            const QMap<QString, QString> pnotes = Annotations(p);
            property.DispId = DispIdOf(pnotes);
            property.Enum = pnotes.value(Prefix + QStringLiteral("Enum"));
            info.Properties.append(property);
        }
        QTextStream stream(&info.Xml);
        e.save(stream, 2);
        Interfaces.append(info);

        // The library itself and its classes are described on the interface that creates them.
        if (!notes.contains(Prefix + QStringLiteral("Library")))
            continue;
        // If a second interface carries the Library note too, its values replace these, while
        // classes and enumerations are gathered from both.
        Name = notes.value(Prefix + QStringLiteral("Library"));
        LIBID = notes.value(Prefix + QStringLiteral("LIBID"));
        Version = notes.value(Prefix + QStringLiteral("Version"));
        HelpString = notes.value(Prefix + QStringLiteral("HelpString"));
        Service = notes.value(Prefix + QStringLiteral("Service"));
        const QString enumPrefix = Prefix + QStringLiteral("Enum.");
        const QString classPrefix = Prefix + QStringLiteral("CoClass.");
        for (auto it = notes.cbegin(); it != notes.cend(); ++it) {
            if (it.key().startsWith(enumPrefix)) {
                // Empty members are dropped, so "Red,,Green" gives the same list as "Red,Green",
                // with Green at index 1.
                Enums.insert(it.key().mid(enumPrefix.size()),
                             it.value().split(QLatin1Char(','), Qt::SkipEmptyParts));
                continue;
            }
            if (!it.key().startsWith(classPrefix))
                continue;
            // A key ending in "CoClass.Scale.CLSID" gives the parts Scale and CLSID. A class name
            // with a dot of its own would give three parts and is skipped.
            const QStringList parts = it.key().mid(classPrefix.size()).split(QLatin1Char('.'));
            if (parts.size() != 2)
                continue;
            TComCoClassInfo *coclass = nullptr;
            for (TComCoClassInfo &c : CoClasses)
                if (c.Name == parts[0])
                    coclass = &c;
            if (!coclass) {
                // The first note of a class creates its entry, with "Free" standing until a
                // ThreadingModel note replaces it. The pointer is good only until the next append,
                // so it is looked up afresh for each note.
                CoClasses.append(TComCoClassInfo{parts[0], {}, {}, QStringLiteral("Free"), {}});
                coclass = &CoClasses.last();
            }
            if (parts[1] == QStringLiteral("CLSID"))
                coclass->CLSID = it.value();
            else if (parts[1] == QStringLiteral("Interface"))
                coclass->DefaultInterface = it.value();
            else if (parts[1] == QStringLiteral("ThreadingModel"))
                coclass->ThreadingModel = it.value();
            else if (parts[1] == QStringLiteral("HelpString"))
                coclass->HelpString = it.value();
        }
    }
    if (Name.isEmpty() || Service.isEmpty() || FactoryPath.isEmpty())
        throw ETypeLibraryError(QStringLiteral("Type library names no library, service or path"));
    // Bases are checked only now because an interface may extend one that stands later in the
    // document.
    for (const TComInterfaceInfo &i : Interfaces)
        if (!i.Inherits.isEmpty() && !FindInterface(i.Inherits))
            throw ETypeLibraryError(
                QStringLiteral("Interface %1 extends the unknown %2").arg(i.Name, i.Inherits));
    for (const TComCoClassInfo &c : CoClasses)
        if (c.CLSID.isEmpty() || !FindInterface(c.DefaultInterface))
            throw ETypeLibraryError(
                QStringLiteral("Class %1 lacks its CLSID or its interface").arg(c.Name));
}

const TComInterfaceInfo *TComTypeLibrary::FindInterface(const QString &Name) const
{
    for (const TComInterfaceInfo &i : Interfaces)
        if (i.Name == Name)
            return &i;
    return nullptr;
}

// A bare class name must match in letter case, unlike the other two forms: with library Lab and
// class Scale, "lab.scale" finds the class but "scale" does not. Name here is the library's, as no
// parameter hides it.
const TComCoClassInfo *TComTypeLibrary::FindCoClass(const QString &NameOrCLSID) const
{
    for (const TComCoClassInfo &c : CoClasses)
        // Program identifiers, like class identifiers, are names of the system's class
        // registration, where letter case does not count.
        if (c.Name == NameOrCLSID ||
            (Name + QLatin1Char('.') + c.Name).compare(NameOrCLSID, Qt::CaseInsensitive) == 0 ||
            c.CLSID.compare(NameOrCLSID, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

QStringList TComTypeLibrary::InterfacesOf(const TComCoClassInfo &CoClass) const
{
    QStringList result;
    // Follows Inherits from one interface to the next until a name is not found, as at the end of
    // a chain. The constructor checks that bases exist, not that they form no circle, so the
    // contains test is what ends the loop there: A extending B extending A gives A, B.
    for (const TComInterfaceInfo *i = FindInterface(CoClass.DefaultInterface);
         i && !result.contains(i->Name); i = FindInterface(i->Inherits))
        result.append(i->Name);
    return result;
}
