#pragma once
// One XML data file of the system: root element "VORN", a "Header" that records when the
// file was saved and by which product version, element search by name, and the check of an
// existing file, which offers to move a damaged one aside as a dated back-up.

#include "xml/XMLDocument.h"
#include "xml/XMLWriter.h"

#include <QDateTime>
#include <QString>
#include <memory>

class TqxXMLVORN {
public:
    // Opens the file, or starts a new document (nothing written yet) when NewDocument is set
    // or the file does not exist. A file that does not load as XML, or whose root is not
    // "VORN", runs the back-up dialog and raises the silent abort (EAbort); without a display
    // to ask on, it raises Exception instead and leaves the file alone.
    TqxXMLVORN(const QString &FileName, bool ReadOnly, bool NewDocument);
    // A new document for the file (CreateNew).
    explicit TqxXMLVORN(const QString &FileName) : TqxXMLVORN(FileName, false, true) {}
    virtual ~TqxXMLVORN();
    TqxXMLVORN(const TqxXMLVORN &) = delete;
    TqxXMLVORN &operator=(const TqxXMLVORN &) = delete;

    // Writes the header and the document to FileName, when there is a file name, the object
    // is not read-only and the document changed since it was loaded, created or saved.
    void SaveDocument();
    // The same, with Content writing more content into the element Streamed while the file is
    // written (TXMLDocument::SaveToFile): a document too large to hold is never built whole.
    void SaveDocument(const TXMLNode &Streamed, const std::function<void(TXMLStream &)> &Content);
    // The first element called Name below StartNode (a null node: the root); a direct child
    // wins over any deeper element. A null node when there is none.
    TXMLNode FindNodeRecursive(const TXMLNode &StartNode, const QString &Name);
    // FindNodeRecursive; a missing element runs the back-up dialog unless Quiet.
    TXMLNode FindNodeChecked(const TXMLNode &StartNode, const QString &Name, bool Quiet);
    void SetDocumentOptions();
    void WriteHeader();
    void ReadProductVersion(QString &ProductName, QString &Version, QString &Revision,
                            QString &Build);

    // The name a damaged file is moved to: the file name, the time as year, day, month, hour,
    // minute and second (the day before the month), and ".bak".
    static QString BackupFileName(const QString &FileName, const QDateTime &Time);
    // Moves the file to its back-up name, replacing a back-up of that name; false when the
    // file could not be moved (it is then where it was).
    static bool MoveToBackup(const QString &FileName, const QDateTime &Time);

    bool ReadOnly = false;
    QString RegistryKey;
    QString RootElement;
    std::unique_ptr<TXMLDocument> Document;
    QString FileName;

private:
    [[noreturn]] void OfferBackup(const QString &Problem);

    // This object loaded FileName and has not written it.
    bool m_loadedUnsaved = false;
};
