/*
 * Turns the numeric results of Modbus calls into readable texts and, on request, into an
 * exception. A result is first compared whole with success and with the server failure, then
 * masked and split: an exception response has its code taken from the second byte and looked up in
 * a table of its own, while other codes go to the own or the socket table by size.
 * GetModbusErrorText and CheckModbusResult both take this path, one giving a text and the other
 * throwing, so a change to the order of tests concerns both. The tables are constant and
 * translation happens at each call, so no state is kept between calls.
 */
#include "ModbusError.h"

#include <QCoreApplication>

#include <algorithm>
#include <iterator>

// One row of a text table. Text points at a string literal, so a row owns nothing and the pointer
// stays valid for the whole run. The text is held untranslated, since a translator may be
// installed or changed after the tables are set up.
struct TCodeText {
    int Code;
    const char *Text;
};

// Texts are translatable: a language library replaces the built-in Polish ones.
static QString Translated(const char *Text)
{
    // The context must equal the one given in the QT_TRANSLATE_NOOP marks; under another name the
    // lookup finds nothing and Qt returns the built-in text. Qt takes the bytes of Text as UTF-8,
    // so the Polish letters depend on this source being stored and compiled in that encoding.
    return QCoreApplication::translate("ModbusError", Text);
}

// Held as a marked literal so that it passes through Translated at the moment of use, like the
// table texts. It serves codes missing from OwnTexts as well as those missing from SocketTexts.
static const char *const UnknownErrorText =
    QT_TRANSLATE_NOOP("ModbusError", "Nieznana interpretacja błędu");

// Searched only for codes below mbeSocketBase, so a new row must keep its number under that bound
// to be found. The numbering has gaps: 3 or 260 has no row and ends as UnknownErrorText.
static const TCodeText OwnTexts[] = {
    {1, QT_TRANSLATE_NOOP("ModbusError", "Brak odpowiedzi urządzenia (Timeout)")},
    {2, QT_TRANSLATE_NOOP("ModbusError", "Błąd ramki znaku")},
    {16, QT_TRANSLATE_NOOP("ModbusError", "- przepełnienie bufora odbioru")},
    {17, QT_TRANSLATE_NOOP("ModbusError", "- błąd słowa kontrolnego")},
    {18, QT_TRANSLATE_NOOP("ModbusError", "- błąd kodu operacji")},
    {19, QT_TRANSLATE_NOOP("ModbusError", "- błąd adresu sieciowego")},
    {20, QT_TRANSLATE_NOOP("ModbusError", "- błąd identyfikatora obiektu")},
    {21, QT_TRANSLATE_NOOP("ModbusError", "- błąd dostępu do buforów wejścia/wyjścia")},
    {22, QT_TRANSLATE_NOOP("ModbusError", "- odebrano więcej bajtów niż się spodziewano")},
    {23, QT_TRANSLATE_NOOP("ModbusError", "- ramka zbyt krótka")},
    {24, QT_TRANSLATE_NOOP("ModbusError", "- brak znacznika początku")},
    {25, QT_TRANSLATE_NOOP("ModbusError", "- brak znacznika końca")},
    {26, QT_TRANSLATE_NOOP("ModbusError", "- błąd rozmiaru pola danych ramki")},
    {27, QT_TRANSLATE_NOOP("ModbusError", "- nieakceptowalny znak")},
    {128, QT_TRANSLATE_NOOP("ModbusError", "- exception response")},
    {256, QT_TRANSLATE_NOOP("ModbusError", "- interfejs nie został otwarty")},
    {257, QT_TRANSLATE_NOOP("ModbusError", "- nie znaleziono modemu")},
    {258, QT_TRANSLATE_NOOP("ModbusError", "- brak odpowiedzi modemu na inicjalizację")},
    {259, QT_TRANSLATE_NOOP("ModbusError", "- modem - błąd trybu poleceń")},
    {512, QT_TRANSLATE_NOOP("ModbusError", "- przekroczenie czasu dostępu do interfejsu")},
    {1024, QT_TRANSLATE_NOOP("ModbusError", "Brak implementacji obiektu")},
    {1025, QT_TRANSLATE_NOOP("ModbusError", "Brak implementacji typu obiektu")},
    {1026, QT_TRANSLATE_NOOP("ModbusError", "Przekroczona pojemność bufora ramki")},
    {4097, QT_TRANSLATE_NOOP("ModbusError", "Port nie został otwarty")},
    {4098, QT_TRANSLATE_NOOP("ModbusError", "Port już jest otwarty")},
    {4099, QT_TRANSLATE_NOOP("ModbusError", "Niemożliwa zmiana \"device control blok\"")},
    {4100, QT_TRANSLATE_NOOP("ModbusError", "Niedozwolony zapis. Port zablokowany")},
    {4101, QT_TRANSLATE_NOOP("ModbusError", "Niedozwolony odczyt. Port zablokowany")},
    {4102, QT_TRANSLATE_NOOP("ModbusError", "Niemożliwa zmiana \"IO buffers\"")},
    {4103, QT_TRANSLATE_NOOP("ModbusError", "Niemożliwa zmiana \"Timeouts\"")},
    {4104, QT_TRANSLATE_NOOP("ModbusError", "Port nie został wybrany")},
    {4105, QT_TRANSLATE_NOOP("ModbusError", "Niemożliwe otwarcie portu")},
    {4106, QT_TRANSLATE_NOOP("ModbusError", "Niemożliwy odczyt z portu")},
    {4107, QT_TRANSLATE_NOOP("ModbusError", "Niemożliwy zapis do portu")},
    {4108, QT_TRANSLATE_NOOP("ModbusError", "EnumPorts failed.")},
    {4109, QT_TRANSLATE_NOOP("ModbusError", "Brak sygnału nośnej odległego modemu")},
    {4110, QT_TRANSLATE_NOOP("ModbusError", "Błąd modemu")},
    {4111, QT_TRANSLATE_NOOP("ModbusError", "Brak sygnału centrali")},
    {4112, QT_TRANSLATE_NOOP("ModbusError", "Linia zajęta")},
    {4113, QT_TRANSLATE_NOOP("ModbusError", "Brak odpowiedzi modemu")},
    {4114, QT_TRANSLATE_NOOP("ModbusError", "Błąd trybu poleceń modemu")},
    {4115, QT_TRANSLATE_NOOP("ModbusError", "Nie zrealizowano połączenia")},
};

// Separate from OwnTexts because the numbers overlap: 2 is a register address fault here but a
// character framing fault there. The leading "- " of each text matters, as GetModbusErrorText
// appends it straight after the hexadecimal code with no separator of its own.
static const TCodeText ExceptionTexts[] = {
    {1, QT_TRANSLATE_NOOP("ModbusError", "- nierozpoznany kod funkcji")},
    {2, QT_TRANSLATE_NOOP("ModbusError", "- niedozwolny adres rejestru")},
    {3, QT_TRANSLATE_NOOP("ModbusError", "- niewłaściwa wartość pola danych")},
    {4, QT_TRANSLATE_NOOP("ModbusError",
                          "- wystąpił błąd uniemożliwiający wysłanie poprawnej odpowiedzi")},
    {5, QT_TRANSLATE_NOOP("ModbusError", "- wykonanie funkcji wymaga dłuższego czasu")},
    {6, QT_TRANSLATE_NOOP("ModbusError",
                          "- wykonanie funkcji nie jest możliwe ze względu na zajętość")},
    {10, QT_TRANSLATE_NOOP("ModbusError",
                           "- brak możliwości zlokalizowania urządzenia przez koncentrator")},
    {11, QT_TRANSLATE_NOOP("ModbusError",
                           "- brak odpowiedzi urządzenia (urządzenie nie występuje w sieci)")},
};

// Used for exception codes without a row, such as 7, 8 or 9. It begins with "- " like the rows of
// ExceptionTexts because it is joined to the code in the same way.
static const char *const UnknownExceptionText =
    QT_TRANSLATE_NOOP("ModbusError", "- nieznany kod błędu");

// Socket error numbers keep their usual numbering on every platform; the socket layer maps the
// system's own numbers onto them.
static const TCodeText SocketTexts[] = {
    {10004, QT_TRANSLATE_NOOP("ModbusError", "Operacja blokująca została przerwana")},
    {10009, QT_TRANSLATE_NOOP("ModbusError", "Podany uchwyt pliku jest nieprawidłowy")},
    {10013, QT_TRANSLATE_NOOP("ModbusError",
                              "Próba uzyskania dostępu do gniazda w sposób niedozwolony przez "
                              "uprawnienia dostępu")},
    {10014, QT_TRANSLATE_NOOP("ModbusError",
                              "System wykrył nieprawidłowy adres wskaźnika podczas próby użycia "
                              "argumentu wskaźnika w wywołaniu")},
    {10022, QT_TRANSLATE_NOOP("ModbusError", "Podano nieprawidłowy argument")},
    {10024, QT_TRANSLATE_NOOP("ModbusError", "Otwarto zbyt wiele gniazd")},
    {10035,
     QT_TRANSLATE_NOOP("ModbusError", "Operacji na gnieździe nieblokującym nie można natychmiast "
                                      "zakończyć")},
    {10036, QT_TRANSLATE_NOOP("ModbusError", "Trwa wykonywanie operacji blokującej")},
    {10037,
     QT_TRANSLATE_NOOP("ModbusError", "Na gnieździe nieblokującym jest już wykonywana operacja")},
    {10038, QT_TRANSLATE_NOOP("ModbusError",
                              "Próbowano wykonać operację na obiekcie, który nie jest gniazdem")},
    {10039,
     QT_TRANSLATE_NOOP("ModbusError", "W operacji na gnieździe pominięto wymagany adres docelowy")},
    {10040, QT_TRANSLATE_NOOP("ModbusError",
                              "Komunikat wysłany przez gniazdo datagramowe był większy niż bufor "
                              "komunikatu lub inny limit sieci albo bufor odbioru datagramu był "
                              "mniejszy niż datagram")},
    {10041, QT_TRANSLATE_NOOP("ModbusError",
                              "W wywołaniu funkcji gniazda podano protokół, który nie obsługuje "
                              "semantyki żądanego typu gniazda")},
    {10042, QT_TRANSLATE_NOOP("ModbusError",
                              "Podano nieznaną, nieprawidłową lub nieobsługiwaną opcję albo "
                              "poziom gniazda")},
    {10043, QT_TRANSLATE_NOOP("ModbusError",
                              "Żądany protokół nie został skonfigurowany w systemie lub nie "
                              "istnieje dla niego implementacja")},
    {10044,
     QT_TRANSLATE_NOOP("ModbusError", "Obsługa podanego typu gniazda nie istnieje w tej rodzinie "
                                      "adresów")},
    {10045,
     QT_TRANSLATE_NOOP("ModbusError", "Operacja nie jest obsługiwana dla tego typu obiektu")},
    {10046, QT_TRANSLATE_NOOP("ModbusError",
                              "Rodzina protokołów nie została skonfigurowana w systemie lub nie "
                              "istnieje dla niej implementacja")},
    {10047, QT_TRANSLATE_NOOP("ModbusError", "Użyto adresu niezgodnego z żądanym protokołem")},
    {10048, QT_TRANSLATE_NOOP("ModbusError",
                              "Dozwolone jest tylko jednokrotne użycie każdego adresu gniazda "
                              "(protokół/adres sieciowy/port)")},
    {10049, QT_TRANSLATE_NOOP("ModbusError", "Żądany adres jest nieprawidłowy w tym kontekście")},
    {10050, QT_TRANSLATE_NOOP("ModbusError", "Operacja na gnieździe napotkała niedziałającą sieć")},
    {10051, QT_TRANSLATE_NOOP("ModbusError",
                              "Próbowano wykonać operację na gnieździe w nieosiągalnej sieci")},
    {10052,
     QT_TRANSLATE_NOOP("ModbusError", "Połączenie zostało przerwane, ponieważ podczas operacji "
                                      "mechanizm utrzymywania połączenia wykrył błąd")},
    {10053,
     QT_TRANSLATE_NOOP("ModbusError", "Nawiązane połączenie zostało przerwane przez oprogramowanie "
                                      "komputera-hosta")},
    {10054, QT_TRANSLATE_NOOP("ModbusError",
                              "Istniejące połączenie zostało gwałtownie zamknięte przez zdalnego "
                              "hosta")},
    {10055, QT_TRANSLATE_NOOP("ModbusError",
                              "Nie można przeprowadzić operacji na gnieździe, ponieważ w systemie "
                              "brakuje miejsca na bufor lub ponieważ została zapełniona kolejka")},
    {10056, QT_TRANSLATE_NOOP("ModbusError",
                              "Żądanie połączenia zostało wysłane przez już połączone gniazdo")},
    {10057, QT_TRANSLATE_NOOP("ModbusError",
                              "Żądanie wysłania lub odebrania danych zostało odrzucone, ponieważ "
                              "gniazdo nie jest połączone i nie podano adresu")},
    {10058, QT_TRANSLATE_NOOP("ModbusError",
                              "Żądanie wysłania lub odebrania danych zostało odrzucone, ponieważ "
                              "gniazdo zostało już zamknięte w tym kierunku")},
    {10059, QT_TRANSLATE_NOOP("ModbusError", "Zbyt wiele odwołań do obiektu jądra")},
    {10060, QT_TRANSLATE_NOOP("ModbusError",
                              "Próba połączenia nie powiodła się, ponieważ połączona strona nie "
                              "odpowiedziała poprawnie po ustalonym okresie czasu lub utworzone "
                              "połączenie nie powiodło się, ponieważ połączony host nie "
                              "odpowiedział")},
    {10061, QT_TRANSLATE_NOOP("ModbusError",
                              "Nie można nawiązać połączenia, ponieważ komputer docelowy aktywnie "
                              "go odmawia")},
    {10062, QT_TRANSLATE_NOOP("ModbusError", "Nie można przetłumaczyć nazwy")},
    {10063, QT_TRANSLATE_NOOP("ModbusError", "Składnik nazwy lub nazwa jest zbyt długa")},
    {10064, QT_TRANSLATE_NOOP("ModbusError",
                              "Operacja na gnieździe nie powiodła się, ponieważ docelowy host "
                              "nie działa")},
    {10065, QT_TRANSLATE_NOOP("ModbusError",
                              "Próbowano wykonać operację na gnieździe z nieosiągalnym hostem")},
    {10066, QT_TRANSLATE_NOOP("ModbusError", "Nie można usunąć katalogu, który nie jest pusty")},
    {10067, QT_TRANSLATE_NOOP("ModbusError",
                              "Osiągnięto największą liczbę procesów, które mogą jednocześnie "
                              "używać gniazd")},
    {10068, QT_TRANSLATE_NOOP("ModbusError", "Przekroczono przydział użytkowników")},
    {10069, QT_TRANSLATE_NOOP("ModbusError", "Przekroczono przydział miejsca na dysku")},
    {10070, QT_TRANSLATE_NOOP("ModbusError", "Odwołanie do uchwytu pliku jest już nieaktualne")},
    {10071, QT_TRANSLATE_NOOP("ModbusError", "Element nie jest dostępny lokalnie")},
    {10091, QT_TRANSLATE_NOOP("ModbusError", "Podsystem sieciowy nie jest gotowy do komunikacji")},
    {10092,
     QT_TRANSLATE_NOOP("ModbusError", "Żądana wersja interfejsu gniazd nie jest obsługiwana")},
    {10093, QT_TRANSLATE_NOOP("ModbusError",
                              "Interfejs gniazd nie został zainicjowany lub jego inicjowanie nie "
                              "powiodło się")},
    {10101,
     QT_TRANSLATE_NOOP("ModbusError", "Zdalna strona rozpoczęła łagodne zamykanie połączenia")},
    {10102, QT_TRANSLATE_NOOP("ModbusError", "Nie ma więcej wyników")},
    {10103,
     QT_TRANSLATE_NOOP("ModbusError", "Wywołanie zostało anulowane, zanim zostało przetworzone")},
    {10104, QT_TRANSLATE_NOOP("ModbusError", "Tabela wywołań procedur jest nieprawidłowa")},
    {10105, QT_TRANSLATE_NOOP("ModbusError", "Żądany dostawca usług jest nieprawidłowy")},
    {10106, QT_TRANSLATE_NOOP("ModbusError",
                              "Nie można załadować lub zainicjować żądanego dostawcy usług")},
    {10107,
     QT_TRANSLATE_NOOP("ModbusError", "Wywołanie systemowe, które nie powinno nigdy zawieść, nie "
                                      "powiodło się")},
    {10108,
     QT_TRANSLATE_NOOP("ModbusError", "Nie znaleziono takiej usługi w podanej przestrzeni nazw")},
    {10109, QT_TRANSLATE_NOOP("ModbusError", "Nie można znaleźć podanej klasy")},
    {10110, QT_TRANSLATE_NOOP("ModbusError", "Nie ma więcej wyników")},
    {10111,
     QT_TRANSLATE_NOOP("ModbusError", "Wywołanie zostało anulowane, zanim zostało przetworzone")},
    {10112, QT_TRANSLATE_NOOP("ModbusError",
                              "Zapytanie do bazy danych zostało odrzucone, ponieważ zostało "
                              "aktywnie odmówione")},
    {11001, QT_TRANSLATE_NOOP("ModbusError", "Nieznany host")},
    {11002, QT_TRANSLATE_NOOP("ModbusError",
                              "Tymczasowy błąd rozpoznawania nazwy hosta: serwer lokalny nie "
                              "otrzymał odpowiedzi od serwera autorytatywnego")},
    {11003, QT_TRANSLATE_NOOP("ModbusError",
                              "Podczas wyszukiwania w bazie danych wystąpił nieodwracalny błąd")},
    {11004, QT_TRANSLATE_NOOP("ModbusError",
                              "Żądana nazwa jest poprawna, ale nie znaleziono danych żądanego "
                              "typu")},
    {11005, QT_TRANSLATE_NOOP("ModbusError",
                              "Nadszedł co najmniej jeden komunikat rezerwacji jakości usług "
                              "(QoS)")},
    {11006, QT_TRANSLATE_NOOP("ModbusError", "Nadszedł co najmniej jeden komunikat ścieżki QoS")},
    {11007, QT_TRANSLATE_NOOP("ModbusError", "Brak nadawców QoS")},
    {11008, QT_TRANSLATE_NOOP("ModbusError", "Brak odbiorców QoS")},
    {11009, QT_TRANSLATE_NOOP("ModbusError", "Żądanie rezerwacji QoS zostało potwierdzone")},
    {11010, QT_TRANSLATE_NOOP("ModbusError", "Błąd QoS z powodu braku zasobów")},
    {11011, QT_TRANSLATE_NOOP("ModbusError",
                              "Żądanie QoS odrzucone: nieprawidłowy certyfikat lub zasady nie "
                              "zezwalają na żądanie")},
    {11012, QT_TRANSLATE_NOOP("ModbusError", "Nieznany lub sprzeczny styl QoS")},
    {11013,
     QT_TRANSLATE_NOOP("ModbusError", "Błąd w części struktury filtru QoS lub w buforze dostawcy")},
    {11014, QT_TRANSLATE_NOOP("ModbusError", "Ogólny błąd sterowania ruchem QoS")},
    {11015, QT_TRANSLATE_NOOP("ModbusError", "Ogólny błąd QoS")},
    {11016,
     QT_TRANSLATE_NOOP("ModbusError", "W specyfikacji przepływu QoS znaleziono nieprawidłowy lub "
                                      "nierozpoznany typ usługi")},
    {11017, QT_TRANSLATE_NOOP("ModbusError",
                              "Znaleziono nieprawidłową lub niespójną specyfikację przepływu "
                              "QoS")},
    {11018, QT_TRANSLATE_NOOP("ModbusError", "Nieprawidłowy bufor QoS dostawcy")},
    {11019, QT_TRANSLATE_NOOP("ModbusError", "Użyto nieprawidłowego stylu filtru QoS")},
    {11020, QT_TRANSLATE_NOOP("ModbusError", "Użyto nieprawidłowego typu filtru QoS")},
    {11021, QT_TRANSLATE_NOOP("ModbusError", "Podano nieprawidłową liczbę filtrów QoS")},
    {11022, QT_TRANSLATE_NOOP("ModbusError", "Podano obiekt QoS o nieprawidłowej długości")},
    {11023, QT_TRANSLATE_NOOP("ModbusError", "Podano nieprawidłową liczbę przepływów QoS")},
    {11024, QT_TRANSLATE_NOOP("ModbusError", "Znaleziono nierozpoznany obiekt QoS")},
    {11025, QT_TRANSLATE_NOOP("ModbusError", "Znaleziono nieprawidłowy obiekt zasad QoS")},
    {11026, QT_TRANSLATE_NOOP("ModbusError", "Znaleziono nieprawidłowy deskryptor przepływu QoS")},
    {11027, QT_TRANSLATE_NOOP("ModbusError",
                              "Znaleziono nieprawidłową specyfikację przepływu QoS dostawcy")},
    {11028, QT_TRANSLATE_NOOP("ModbusError", "Znaleziono nieprawidłowy filtr QoS dostawcy")},
    {11029, QT_TRANSLATE_NOOP("ModbusError",
                              "Znaleziono nieprawidłowy obiekt trybu odrzucania kształtowania "
                              "QoS")},
    {11030, QT_TRANSLATE_NOOP("ModbusError",
                              "Znaleziono nieprawidłowy obiekt szybkości kształtowania QoS")},
    {11031, QT_TRANSLATE_NOOP("ModbusError", "Znaleziono zarezerwowany typ elementu zasad QoS")},
};

// N is deduced from the array, so rows can be added to a table without keeping a count anywhere.
// Passing a plain pointer instead of the array would not compile.
template <std::size_t N> static const char *FindText(const TCodeText (&Table)[N], int Code)
{
    // A linear search, so the rows need not be sorted. If a number were entered twice the first
    // row would win and the second would never show. Two numbers may share a text, as 10102 and
    // 10110 do.
    const auto it = std::find_if(std::begin(Table), std::end(Table),
                                 [Code](const TCodeText &e) { return e.Code == Code; });
    // Null means no row; each caller picks its own answer to that, and the text found is still
    // untranslated.
    return it == std::end(Table) ? nullptr : it->Text;
}

// The text of a code in the own and socket ranges. A code above 16 bits has no text: no code
// of the system is that large, and cutting it to 16 bits would name some unrelated failure.
static void OwnOrSocketText(std::uint32_t Code, QString &Text)
{
    // The base is cast so that both sides compare unsigned: a code with its top bit set counts as
    // large and goes to the socket branch, not as a negative number to the own table.
    if (Code >= static_cast<std::uint32_t>(mbeSocketBase)) {
        SocketErrorText(static_cast<int>(Code), Text);
        // SocketErrorText reports an unknown number by an empty text, which is replaced here so
        // that callers of this function get a message for each code they pass.
        if (Text.isEmpty())
            Text = Translated(UnknownErrorText);
        return;
    }
    // Below the base the number fits an int, so the cast keeps its value. For example, 17 finds
    // the checksum text, and 3 finds null and falls to the unknown text in the next statement.
    const char *own = FindText(OwnTexts, static_cast<int>(Code));
    Text = Translated(own ? own : UnknownErrorText);
}

// Width is a minimum, not a limit: 11 at width 2 gives "0B", while 0x12345 at width 4 keeps all
// five digits. Upper-casing is done here, on the digits alone, because doing it on the finished
// message would also change the "0x" and the words.
static QString HexDigits(std::uint32_t Value, int Width)
{
    return QStringLiteral("%1").arg(Value, Width, 16, QLatin1Char('0')).toUpper();
}

// Gives two digits for the values passed here, since both callers mask E to one byte: 2 reads
// "exception response, kod=0x02".
static QString ExceptionCodeText(int E)
{
    // The placeholder is filled after translation, so a translated text has to keep its %1, or the
    // number is lost from the message.
    return Translated(QT_TRANSLATE_NOOP("ModbusError", "exception response, kod=0x%1"))
        .arg(HexDigits(E, 2));
}

// Codes are shown in hexadecimal although the tables list them in decimal: the row 4105 appears as
// "(kod błędu=0x1009)", and 17 as "(kod błędu=0x0011)". Convert before searching a table for a
// number seen in a message.
static QString ErrorCodeText(std::uint32_t C)
{
    return Translated(QT_TRANSLATE_NOOP("ModbusError", "(kod błędu=0x%1)")).arg(HexDigits(C, 4));
}

// Builds the message from all parts and also keeps the parts, so a handler can show or test them
// without taking the message apart. For source "Relay", interface "COM1" and code 17 it reads
// "Relay [COM1]; (kod błędu=0x0011)", then on a second line "- błąd słowa kontrolnego". The four
// strings are filled in by one arg call, so a "%1" inside a source name is not replaced in turn.
// Inside the initialisers the names mean the parameters, not the members of the same name.
EModbusError::EModbusError(const QString &Source, const QString &InterfaceText,
                           const QString &CodeText, const QString &ErrorText, int Code)
    : Exception(QStringLiteral("%1 [%2]; %3\n%4").arg(Source, InterfaceText, CodeText, ErrorText)),
      InterfaceText(InterfaceText), CodeText(CodeText), ErrorText(ErrorText), Code(Code),
      Source(Source)
{}

// Takes the socket number itself, with no base subtracted: 10061 is looked up as 10061.
void SocketErrorText(int Code, QString &Text)
{
    const char *t = FindText(SocketTexts, Code);
    // Text is overwritten in either case. Empty is the sign for an unknown number and
    // OwnOrSocketText depends on it, so putting a fallback text here would make its own test
    // pointless.
    Text = t ? Translated(t) : QString();
}

// Expects the bare exception code, not the full result: the two callers in this file shift it out
// of the second byte first. Unlike SocketErrorText it does not come back empty for an unknown code
// but with UnknownExceptionText.
void ModbusExceptionText(std::uint16_t ExceptionCode, QString &Text)
{
    const char *t = FindText(ExceptionTexts, ExceptionCode);
    Text = Translated(t ? t : UnknownExceptionText);
}

// Looks the whole code up and does not split off an exception response, for which
// GetModbusErrorText is the one to use. The parameter holds 16 bits, so a wider number is cut by
// the conversion before any lookup: 0x10011 arrives as 0x0011 and is taken for 17. Zero is in
// neither table and gives the unknown text, not an empty one.
void ModbusErrorText(std::uint16_t Code, QString &Text)
{
    OwnOrSocketText(Code, Text);
}

// Gives in one string what CheckModbusResult would spread over an exception. Text is set on each
// path, so what the caller left in it does not survive.
void GetModbusErrorText(HRESULT Result, QString &Text)
{
    // Success clears the text, so an empty Text after the call can be read as "no error".
    if (Result == 0) {
        Text.clear();
        return;
    }
    // Compared before masking, because the mask may remove the very bits that tell this result
    // from an ordinary code.
    if (Result == ModbusUnexpectedResult) {
        Text = Translated(QT_TRANSLATE_NOOP("ModbusError", "Katastrofalny błąd serwera Modbus"));
        return;
    }
    // Held unsigned, so the shift below brings in zeros and the range test in OwnOrSocketText sees
    // no negative number.
    const std::uint32_t c = Result & ModbusResultMask;
    // Has to come before OwnOrSocketText: the exception code sits in the upper byte, so the
    // combined number would be searched for in the wrong table.
    if (IsExceptionResponse(c)) {
        // The second byte is the exception code: if bits 8 to 15 hold 0x0B, e is 11 and the text
        // says that the device does not answer.
        const int e = (c >> 8) & 0xFF;
        QString t;
        ModbusExceptionText(e, t);
        // The two parts are joined without a space; code 2 gives "exception response, kod=0x02-
        // niedozwolny adres rejestru".
        Text = ExceptionCodeText(e) + t;
        return;
    }
    // No code number is added on this path, unlike in CheckModbusResult, so a code without a row
    // leaves no trace of its value in Text.
    OwnOrSocketText(c, Text);
}

// Meant to be called on the result of each Modbus call: it returns for zero only and otherwise
// does not come back normally. Source and InterfaceText are used just for the message and the
// exception's fields and have no part in the decision.
void CheckModbusResult(const QString &Source, const QString &InterfaceText, HRESULT Result)
{
    if (Result == 0)
        return;
    // The server failure leaves through Abort instead of an EModbusError, so it brings no source,
    // interface or code text along. A caller that wants to show a message for it gets one from
    // GetModbusErrorText. As there, the test needs the unmasked value.
    if (Result == ModbusUnexpectedResult)
        Abort();
    const std::uint32_t c = Result & ModbusResultMask;
    QString codeText, errorText;
    // Both branches fill both strings, which the exception keeps apart: codeText names the number
    // and errorText explains it. For 4105 they are "(kod błędu=0x1009)" and "Niemożliwe otwarcie
    // portu".
    if (IsExceptionResponse(c)) {
        const int e = (c >> 8) & 0xFF;
        codeText = ExceptionCodeText(e);
        ModbusExceptionText(e, errorText);
    } else {
        codeText = ErrorCodeText(c);
        OwnOrSocketText(c, errorText);
    }
    // Code receives the whole masked value. For an exception response that still includes the low
    // byte, so a handler that wants the exception code alone has to take bits 8 to 15, as is done
    // above.
    throw EModbusError(Source, InterfaceText, codeText, errorText, static_cast<int>(c));
}
