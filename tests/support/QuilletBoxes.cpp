/*
 * Maps a short name to one dialog object and runs it with fixed sample content, so that a caller
 * can loop over QuilletBoxNames and treat each box alike.
 */
#include "support/QuilletBoxes.h"

#include "Quillet_TLB.h"
#include "desktop/MessageBoxFlags.h"

QStringList QuilletBoxNames()
{
    // These names have to match the comparisons in RunQuilletBox; "synchro" is the one that its
    // last branch takes.
    return {QStringLiteral("message"), QStringLiteral("info"),    QStringLiteral("login"),
            QStringLiteral("about"),   QStringLiteral("options"), QStringLiteral("dial"),
            QStringLiteral("synchro")};
}

void RunQuilletBox(const QString &Box, const QString &Title, QWidget *Parent)
{
    // The boxes write their results into these variables, which are dropped: the caller learns
    // only that the box has closed.
    int answer = 0;
    WordBool result = WordFalse, remember = WordFalse;
    QString password;
    // A name that matches no comparison runs the synchro box, so a misspelt one goes unnoticed. In
    // the info box '|' separates both the headings and the cells: "A1" stands under "Plik", "1.0"
    // under "Wersja".
    if (Box == QLatin1String("message"))
        CoMessageBox::Create()->Execute(QStringLiteral("Brak."), Title, MB_OK | MB_ICONINFORMATION,
                                        Parent, answer);
    else if (Box == QLatin1String("info"))
        CoInfoBox::Create()->Execute(QStringLiteral("A1|1.0\r\n"), QStringLiteral("Plik|Wersja"),
                                     Title, QString(), MB_ICONINFORMATION, '|', Parent, answer);
    else if (Box == QLatin1String("login"))
        CoLoginDialogExt::Create()->Execute(Title, QStringLiteral(u"Hasło"), password, WordTrue,
                                            remember, Parent, result);
    else if (Box == QLatin1String("about"))
        CoAboutIntf::Create()->Execute(Parent);
    else if (Box == QLatin1String("options"))
        CoOptionIntf::Create()->Execute(Parent, Title);
    else if (Box == QLatin1String("dial"))
        CoDialBox::Create()->Execute(Title, QStringLiteral("12"), WordFalse, WordFalse, 0, Parent,
                                     answer);
    else
        CoSynchroBox::Create()->Execute(QStringLiteral("A"), Parent, answer);
}
