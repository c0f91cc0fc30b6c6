#include "TreskoServer.h"

#include "CommonNetUnit.h"
#include "Tresko_TLB.h"
#include "desktop/ProgramStart.h"

#include <QCoreApplication>

namespace {

class TOleTresko : public IOleTresko {
public:
    void ShowRecordings(int, const QString &LibraryPath, int, int &Result) override
    {
        QString program;
        RegReadString(OrvixRegistryKey, QStringLiteral("TreskoProgram"), program);
        if (program.isEmpty())
            program = QCoreApplication::applicationDirPath() + QStringLiteral("/tresko");
        // The path goes as one argument of a list: whatever it holds (blanks, quotes, a
        // shell's special characters) names a folder and nothing more.
        QStringList arguments;
        if (!LibraryPath.isEmpty())
            arguments << LibraryPath;
        QString reason;
        if (!StartProgram(program, arguments, reason))
            throw EOleException(
                QCoreApplication::translate(
                    "TreskoServer",
                    "Nie można uruchomić przeglądarki rejestracji\n%1\n\nPowód: %2.")
                    .arg(program, reason),
                E_FAIL, QStringLiteral("Tresko"));
        Result = 0;
    }
};

} // namespace

void RegisterTreskoServer()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    CoRegisterClassObject(CLASS_OleTresko, [] { return std::make_shared<TOleTresko>(); });
}
