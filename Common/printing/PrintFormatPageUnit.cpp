/*
 * Builds the one print engine on first request, gives it a default format, lets the stored format
 * override that, and fills in the header, footer and page number texts. Loading and saving share a
 * single walk over the fields, VisitFormat, which hands each field to a visitor: a reader or a
 * writer, for the ini file or for the registry. RegistryKey picks the store: empty means the ini
 * file beside the program, otherwise a key of the current user. The constructor's order matters:
 * plain values, ResetDefaults, LoadFormat, then the page setup that works from the result.
 */
#include "PrintFormatPageUnit.h"

#include "CommonNetUnit.h"
#include "PrintFormatPagePreview.h"
#include "QXIniFiles.h"
#include "QXVerInfo.h"
#include "StrUtilsLibrary.h"
#include "desktop/ApplicationWindow.h"
#include "qxWaitUnit.h"
#include "registry/Registry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPrinter>
#include <QPrinterInfo>
#include <cmath>
#include <exception>

namespace {

// The context string is part of the key under which Qt finds a translation, so renaming it would
// lose the translations; without one the Polish source text is returned.
QString Tr(const char *Text)
{
    return QCoreApplication::translate("PrintFormatPageUnit", Text);
}

// Shared by the reader, the writer and the erasing in SaveToIni, which must all name the same
// section.
const QString IniSection = QStringLiteral("PrintFormat");

// Keys of the header and footer texts and their fonts, by text index.
struct TTextKeys {
    const char *Text;
    const char *Font;
};
// The texts count from 1, so slot 0 is a null filler; StoredTextOrder runs over 1 to 12 and so
// hands no null key to a visitor.
constexpr TTextKeys TextKeys[13] = {
    {nullptr, nullptr},
    {"HeaderLeftText", "HeaderLeftFont"},
    {"HeaderCenterText", "HeaderCenterFont"},
    {"HeaderRightText", "HeaderRightFont"},
    {"FooterLeftText", "FooterLeftFont"},
    {"FooterCenterText", "FooterCenterFont"},
    {"FooterRightText", "FooterRightFont"},
    {"SubHeaderLeftText", "SubHeaderLeftFont"},
    {"SubHeaderCenterText", "SubHeaderCenterFont"},
    {"SubHeaderRightText", "SubHeaderRightFont"},
    {"SubFooterLeftText", "SubFooterLeftFont"},
    {"SubFooterCenterText", "SubFooterCenterFont"},
    {"SubFooterRightText", "SubFooterRightFont"},
};
// The stores keep each column's two rows together: header left, left second row, centre,
// centre second row, right, right second row, then the footer alike.
constexpr int StoredTextOrder[12] = {1, 7, 2, 8, 3, 9, 4, 10, 5, 11, 6, 12};

// The fonts built here differ in size alone. The East European character set covers Polish letters
// such as those in the macro names.
TFont NewFormatFont(int Size)
{
    TFont font;
    font.SetName(QStringLiteral("Arial"));
    font.SetSize(Size);
    font.SetStyle(TFontStyles());
    font.SetColor(PrintFontWindowText);
    font.SetCharset(EASTEUROPE_CHARSET);
    return font;
}

// "[Bold Italic]": the words separated by blanks, "[]" without a style.
QString StoredFontStyle(TFontStyles Style)
{
    QString words;
    if (Style.testFlag(fsBold))
        words += QStringLiteral("Bold ");
    if (Style.testFlag(fsItalic))
        words += QStringLiteral("Italic ");
    if (Style.testFlag(fsUnderline))
        words += QStringLiteral("Underline ");
    if (Style.testFlag(fsStrikeOut))
        words += QStringLiteral("StrikeOut ");
    // Each word brings its own trailing blank and trimming drops the last: bold and italic give
    // "Bold Italic " and then "[Bold Italic]".
    return u'[' + words.trimmed() + u']';
}

// The program's own file with the extension ".ini" in place of its own.
QString FormatIniFileName()
{
    const QString program = QCoreApplication::applicationFilePath();
    // The suffix is what follows the last dot, without the dot itself. For "prog.exe" three
    // characters are cut and "ini" is added, giving "prog.ini"; a plain "prog" takes the whole
    // ".ini".
    const QString suffix = QFileInfo(program).suffix();
    if (suffix.isEmpty())
        return program + QStringLiteral(".ini");
    return program.left(program.size() - suffix.size()) + QStringLiteral("ini");
}

// Each read passes the field's present value as the default, so a missing key leaves the field as
// it was and the walk simply goes on. The defaults must therefore be in place before loading.
class TIniReader {
public:
    explicit TIniReader(const TQXMemIniFile &Ini) : FIni(Ini) {}

    void Float(const char *Key, double &Value) { Value = FIni.ReadFloat(IniSection, Key, Value); }
    void Byte(const char *Key, std::uint8_t &Value)
    {
        Value = std::uint8_t(FIni.ReadInteger(IniSection, Key, Value));
    }
    // Only the two kinds a user chooses count: the text export sets 2 for itself alone, and
    // any other value would leave the print command doing nothing.
    void OutputKind(const char *Key, std::uint8_t &Value)
    {
        const int stored = FIni.ReadInteger(IniSection, Key, Value);
        if (stored == 0 || stored == 1)
            Value = std::uint8_t(stored);
    }
    void Bool(const char *Key, bool &Value) { Value = FIni.ReadBool(IniSection, Key, Value); }
    void Font(const char *Prefix, TFont &Value)
    {
        // Caught around this one font, so that the walk continues with the next field instead of
        // ending the whole load.
        try {
            FIni.ReadFont(IniSection, Prefix, Value);
        } catch (const ERangeError &) {
            // A character set outside 0 to 255 is a value that cannot be read: the font's
            // own stays, as for any value the file does not hold.
        }
    }
    void Text(const char *Key, QString &Value)
    {
        // The current text serves twice: as the default for a missing key, and as the fallback
        // when the stored text looks like a macro but matches none.
        Value = TPrintFormatPage::DecodeStoredText(FIni.ReadString(IniSection, Key, Value), Value);
    }

private:
    // Held by reference, so the file object must outlive the reader, as it does in LoadFromIni.
    const TQXMemIniFile &FIni;
};

// Writes every value it can. A value the file cannot hold (a text with a line break) is left
// out and its error raised once the rest is on disk, so that one bad text costs only itself.
class TIniWriter {
public:
    explicit TIniWriter(TQXMemIniFile &Ini) : FIni(Ini) {}

    void Float(const char *Key, double Value)
    {
        Guard([&] { FIni.WriteFloat(IniSection, Key, Value); });
    }
    void Byte(const char *Key, std::uint8_t Value)
    {
        Guard([&] { FIni.WriteInteger(IniSection, Key, Value); });
    }
    // Written as it stands; the restriction to 0 and 1 is applied on reading.
    void OutputKind(const char *Key, std::uint8_t Value) { Byte(Key, Value); }
    void Bool(const char *Key, bool Value)
    {
        Guard([&] { FIni.WriteBool(IniSection, Key, Value); });
    }
    void Font(const char *Prefix, const TFont &Value)
    {
        Guard([&] { FIni.WriteFont(IniSection, Prefix, Value); });
    }
    void Text(const char *Key, const QString &Value)
    {
        Guard([&] { FIni.WriteString(IniSection, Key, Value); });
    }

    // The first error met, or null when every value was written. SaveToIni raises it again after
    // the file has been updated.
    std::exception_ptr Failure;

private:
    template <typename TWrite> void Guard(TWrite Write)
    {
        try {
            Write();
        } catch (const Exception &) {
            // Later errors are dropped in favour of the first. The pointer keeps the exception
            // alive after this handler ends.
            if (!Failure)
                Failure = std::current_exception();
        }
    }

    TQXMemIniFile &FIni;
};

// Ends the registry reading at the first number that is missing or unusable.
struct TStopReading {};

// Unlike the ini reader it passes no defaults: a value that cannot be read raises an exception,
// which leaves VisitFormat and is caught in LoadFromRegistry. Fields visited before that point are
// already changed.
class TRegistryReader {
public:
    explicit TRegistryReader(const TRegistry &Registry) : FReg(Registry) {}

    void Float(const char *Key, double &Value) { Value = FReg.ReadFloat(Key); }
    void Byte(const char *Key, std::uint8_t &Value) { Value = std::uint8_t(FReg.ReadInteger(Key)); }
    // The registry store does not hold the output kind, so TypePrint keeps its value; the writer's
    // counterpart is empty as well.
    void OutputKind(const char *, std::uint8_t &) {}
    void Bool(const char *Key, bool &Value) { Value = FReg.ReadBool(Key); }
    // A font is five separate values, applied one by one. If reading stops at the style, say, the
    // new name and size stay together with the old style, colour and character set.
    void Font(const char *Prefix, TFont &Value)
    {
        const QString prefix = QString::fromLatin1(Prefix);
        Value.SetName(FReg.ReadString(prefix + QStringLiteral("Name")));
        Value.SetSize(FReg.ReadInteger(prefix + QStringLiteral("Size")));
        Value.SetStyle(TextToFontStyle(FReg.ReadString(prefix + QStringLiteral("Style"))));
        Value.SetColor(FReg.ReadInteger(prefix + QStringLiteral("Color")));
        // Read into a local first, so that a number outside 0 to 255 ends the reading before the
        // font's character set is touched.
        const int charset = FReg.ReadInteger(prefix + QStringLiteral("Charset"));
        if (charset < 0 || charset > 255)
            throw TStopReading();
        Value.SetCharset(charset);
    }
    void Text(const char *Key, QString &Value)
    {
        Value = TPrintFormatPage::DecodeStoredText(FReg.ReadString(Key), Value);
    }

private:
    const TRegistry &FReg;
};

// Must use the same value names and kinds as TRegistryReader, because there one mismatch ends the
// reading of everything after it.
class TRegistryWriter {
public:
    explicit TRegistryWriter(TRegistry &Registry) : FReg(Registry) {}

    void Float(const char *Key, double Value) { FReg.WriteFloat(Key, Value); }
    void Byte(const char *Key, std::uint8_t Value) { FReg.WriteInteger(Key, Value); }
    void OutputKind(const char *, std::uint8_t) {}
    void Bool(const char *Key, bool Value) { FReg.WriteBool(Key, Value); }
    void Font(const char *Prefix, const TFont &Value)
    {
        const QString prefix = QString::fromLatin1(Prefix);
        FReg.WriteString(prefix + QStringLiteral("Name"), Value.Name());
        FReg.WriteInteger(prefix + QStringLiteral("Size"), Value.Size());
        // Stored as bracketed words, the form that the reader hands to TextToFontStyle.
        FReg.WriteString(prefix + QStringLiteral("Style"), StoredFontStyle(Value.Style()));
        FReg.WriteInteger(prefix + QStringLiteral("Color"), Value.Color());
        FReg.WriteInteger(prefix + QStringLiteral("Charset"), Value.Charset());
    }
    void Text(const char *Key, const QString &Value) { FReg.WriteString(Key, Value); }

private:
    TRegistry &FReg;
};

// Returns the pointer itself by reference, so GetPrintFormatPage can both test it and fill it in.
// It is null until the engine has been constructed.
TPrintFormatPage *&Instance()
{
    static TPrintFormatPage *page = nullptr;
    return page;
}

} // namespace

// One shared set of dialog hooks for the process, made on first use; a hook left empty falls back
// to the built-in dialog, as in PrinterAvailable.
TPrintEngineDialogs &PrintEngineDialogs()
{
    static TPrintEngineDialogs dialogs;
    return dialogs;
}

// Not a silent test: when there is no default printer it tells the user before returning false,
// and blocks until the message box is closed if no hook is set.
bool PrinterAvailable()
{
    if (!QPrinterInfo::defaultPrinter().isNull())
        return true;
    const QString text = Tr("Nie wybrano domyślnej drukarki; funkcja niedostępna");
    if (PrintEngineDialogs().ShowMessage) {
        PrintEngineDialogs().ShowMessage(text);
    } else {
        QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), text, QMessageBox::Ok);
        box.exec();
    }
    return false;
}

TPrintFormatPage *GetPrintFormatPage()
{
    TPrintFormatPage *&page = Instance();
    // Once the engine exists the printer is not checked again.
    if (page)
        return page;
    // The local object below takes the wait display down on every way out, whether by return or by
    // exception.
    ShowWait(true);
    struct THideWait {
        ~THideWait() { ShowWait(false); }
    } hideWait;
    // Checked before the engine is built, so without a printer the pointer stays null and the next
    // request checks again.
    if (!PrinterAvailable())
        Abort();
    // The pointer is set before the preview window is made, so code that asks for the engine
    // during that step gets this one instead of starting a second.
    page = new TPrintFormatPage();
    PrintPreviewFormFor(page);
    return page;
}

TPrintFormatPage::TPrintFormatPage()
{
    PageStarts.clear();
    FPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // Puts the origin at the corner of the paper instead of the printable area, so positions are
    // measured from the paper's edge.
    FPrinter->setFullPage(true);
    QString documents;
    MyDocumentsPath(documents);
    ReportFileName = documents + QStringLiteral("/Raport.txt");

    NumberPageFont = NewFormatFont(16);
    for (TFont *font : {&HeaderLeftFont, &HeaderCenterFont, &HeaderRightFont, &SubHeaderLeftFont,
                        &SubHeaderCenterFont, &SubHeaderRightFont})
        *font = NewFormatFont(9);
    TextFont = NewFormatFont(9);
    // Copies the whole text font first and then changes only the size, from 9 to 8.
    GraphicTextFont = TextFont;
    GraphicTextFont.SetSize(8);
    for (TFont *font : {&FooterLeftFont, &FooterCenterFont, &FooterRightFont, &SubFooterLeftFont,
                        &SubFooterCenterFont, &SubFooterRightFont})
        *font = NewFormatFont(8);

    HeaderLogo = QImage();
    FooterLogo = QImage();
    HeaderRows.clear();

    // Margins, output kind, colour mode and line width are set here and not in ResetDefaults, so a
    // later reset keeps what the user chose for them. The fonts above are treated the same way.
    TopMargin = 0.6;
    BottomMargin = 1.0;
    AdjustTopMargin = 0.0;
    LeftMargin = 1.0;
    RightMargin = 0.5;
    TypePrint = 0;
    BlackAndWhite = false;
    LineWidth = 0;
    PreviewMode = false;
    PageNumber = 0;

    // The defaults must come before loading, since a store may lack some or all values and those
    // fields keep what they hold now.
    ResetDefaults();
    LoadFormat();
    // Comes after loading so that the page area and the first page start from the stored format,
    // not from the defaults.
    ComputePageArea();
    StartPage();
}

// Defined here, where QPrinter is a complete type, as deleting it through FPrinter requires.
TPrintFormatPage::~TPrintFormatPage() = default;

// Switching the frame off also clears the four frame spaces; switching it on again does not bring
// them back, so a caller has to set them anew.
void TPrintFormatPage::SetPrintFrame(bool Value)
{
    FPrintFrame = Value;
    if (!Value) {
        FrameSpaceLeft = 0;
        FrameSpaceTop = 0;
        FrameSpaceRight = 0;
        FrameSpaceBottom = 0;
    }
}

// Uses the same numbering as TextKeys and HeaderFooterTexts: 1 to 3 header, 4 to 6 footer, 7 to 9
// second header row, 10 to 12 second footer row, each left, centre, right. The result points into
// the engine, so changes through it take effect directly; any other index gives null.
TFont *TPrintFormatPage::HeaderFooterFont(int Index)
{
    switch (Index) {
    case 1:
        return &HeaderLeftFont;
    case 2:
        return &HeaderCenterFont;
    case 3:
        return &HeaderRightFont;
    case 4:
        return &FooterLeftFont;
    case 5:
        return &FooterCenterFont;
    case 6:
        return &FooterRightFont;
    case 7:
        return &SubHeaderLeftFont;
    case 8:
        return &SubHeaderCenterFont;
    case 9:
        return &SubHeaderRightFont;
    case 10:
        return &SubFooterLeftFont;
    case 11:
        return &SubFooterCenterFont;
    case 12:
        return &SubFooterRightFont;
    default:
        return nullptr;
    }
}

void TPrintFormatPage::ResetDefaults()
{
    // The default is the translated page macro, so its wording follows the program's language.
    NumberPageText = PageMacroName(0);
    NumberPagePosition = 3;
    FPrintFrame = true;
    FrameLine = 0.01;
    FrameInsideLine = 0.005;
    PrintHeader = true;
    PrintLogoHeader = false;
    PrintHeaderTopLine = false;
    HeaderTopLine = 0.01;
    PrintHeaderBottomLine = true;
    HeaderBottomLine = 0.01;
    PrintHeaderVertLine = true;
    HeaderVertLine = 0.01;
    PrintHeaderLeftTextVertLine = false;
    PrintHeaderRightTextVertLine = false;
    PrintFooter = true;
    PrintLogoFooter = false;
    PrintFooterTopLine = true;
    FooterTopLine = 0.01;
    PrintFooterVertLine = true;
    FooterVertLine = 0.01;
    PrintFooterLeftTextVertLine = false;
    PrintFooterRightTextVertLine = false;

    CellPadding = 0.1;
    TabStep = 0.25;
    TabWidth = 2;
    // SeparatorChar divides the cells of an incoming row, while TextSeparator is what the text
    // output writes in its place. With these defaults FormatTextRow turns "a|b" into "| a | b".
    SeparatorChar = u'|';
    TextSeparator = QStringLiteral("|");
    SeparatorSpaces = 1;
    HeaderRows.clear();
    ColumnWidth.clear();
    ColumnWidthInChar.clear();
    ColumnOrder.clear();
    // An empty list means no column filter: FormatTextRow then keeps every column.
    ColumnVisible.clear();

    FrameSpaceLeft = 0;
    FrameSpaceTop = 0;
    FrameSpaceRight = 0;
    FrameSpaceBottom = 0;
    AutoSubTitle = false;
    // Drops the texts expanded earlier, so that none of them outlives the reset.
    ExpandedTexts.fill(QString());

    SetPrintOptions(2);
}

// Both stores go through the fields in this one order.
template <typename TVisitor> void TPrintFormatPage::VisitFormat(TVisitor &Visitor)
{
    // The order is part of the registry format in effect, because reading there stops at the first
    // missing value. A field added in the middle would cut off everything after it for a key saved
    // earlier; added at the end it costs only itself. The ini file finds each value by key and
    // does not depend on order.
    Visitor.Float("TopMargin", TopMargin);
    Visitor.Float("BottomMargin", BottomMargin);
    Visitor.Float("AdjustTopMargin", AdjustTopMargin);
    Visitor.Float("LeftMargin", LeftMargin);
    Visitor.Float("RightMargin", RightMargin);
    Visitor.OutputKind("TypePrint", TypePrint);
    Visitor.Bool("Black&White", BlackAndWhite);
    Visitor.Byte("LineWidth", LineWidth);
    Visitor.Font("NumberPageFont", NumberPageFont);
    Visitor.Text("NumberPageText", NumberPageText);
    Visitor.Byte("NumberPagePosition", NumberPagePosition);
    Visitor.Font("TextFont", TextFont);
    Visitor.Font("GraphicTextFont", GraphicTextFont);
    for (const int index : StoredTextOrder) {
        Visitor.Text(TextKeys[index].Text, HeaderFooterTexts[index]);
        // Safe to dereference because the stored order holds only 1 to 12, for each of which
        // HeaderFooterFont returns a font.
        Visitor.Font(TextKeys[index].Font, *HeaderFooterFont(index));
    }
    // Visits the field directly, bypassing SetPrintFrame; LoadFormat makes up for that afterwards.
    Visitor.Bool("PrintFrame", FPrintFrame);
    Visitor.Float("FrameLine", FrameLine);
    Visitor.Float("FrameInsideLine", FrameInsideLine);
    Visitor.Bool("PrintHeader", PrintHeader);
    Visitor.Bool("PrintLogoHeader", PrintLogoHeader);
    Visitor.Bool("PrintHeaderTopLine", PrintHeaderTopLine);
    Visitor.Float("HeaderTopLine", HeaderTopLine);
    Visitor.Bool("PrintHeaderBottomLine", PrintHeaderBottomLine);
    Visitor.Float("HeaderBottomLine", HeaderBottomLine);
    Visitor.Bool("PrintHeaderVertLine", PrintHeaderVertLine);
    Visitor.Float("HeaderVertLine", HeaderVertLine);
    Visitor.Bool("PrintHeaderLeftTextVertLine", PrintHeaderLeftTextVertLine);
    Visitor.Bool("PrintHeaderRightTextVertLine", PrintHeaderRightTextVertLine);
    Visitor.Bool("PrintFooter", PrintFooter);
    Visitor.Bool("PrintLogoFooter", PrintLogoFooter);
    Visitor.Bool("PrintFooterTopLine", PrintFooterTopLine);
    Visitor.Float("FooterTopLine", FooterTopLine);
    Visitor.Bool("PrintFooterVertLine", PrintFooterVertLine);
    Visitor.Float("FooterVertLine", FooterVertLine);
    Visitor.Bool("PrintFooterLeftTextVertLine", PrintFooterLeftTextVertLine);
    Visitor.Bool("PrintFooterRightTextVertLine", PrintFooterRightTextVertLine);
}

void TPrintFormatPage::LoadFormat()
{
    if (RegistryKey.isEmpty())
        LoadFromIni();
    else
        LoadFromRegistry();
    // Looks like a no-op, but the readers wrote the field directly; passing it through the setter
    // clears the frame spaces when the loaded format has no frame.
    SetPrintFrame(FPrintFrame);
}

// Makes the same test as LoadFormat, so a format is saved where the next load will look, provided
// RegistryKey has not changed in between.
void TPrintFormatPage::SaveFormat()
{
    if (RegistryKey.isEmpty())
        SaveToIni();
    else
        SaveToRegistry();
}

void TPrintFormatPage::LoadFromIni()
{
    const TQXMemIniFile ini(FormatIniFileName());
    TIniReader reader(ini);
    VisitFormat(reader);
}

void TPrintFormatPage::SaveToIni()
{
    TQXMemIniFile ini(FormatIniFileName());
    // Starts from an empty section, so a value that cannot be written this time is absent
    // afterwards and the next load keeps the default instead of an outdated value.
    ini.EraseSection(IniSection);
    TIniWriter writer(ini);
    VisitFormat(writer);
    // Values are only collected in memory until this call, so it has to come before the saved
    // error is raised.
    ini.UpdateFile();
    if (writer.Failure)
        std::rethrow_exception(writer.Failure);
}

void TPrintFormatPage::LoadFromRegistry()
{
    TRegistry reg(KEY_READ);
    reg.RootKey = HKEY_CURRENT_USER;
    // No stored format yet is a normal case: the fields keep their defaults.
    if (!reg.OpenKeyReadOnly(RegistryKey + QStringLiteral("\\PrintFormat")))
        return;
    TRegistryReader reader(reg);
    try {
        VisitFormat(reader);
    } catch (const ERegistryException &) {
        // A value missing or of another kind ends the reading: what was read stays, the
        // rest keeps its current value.
    } catch (const TStopReading &) {
    }
}

void TPrintFormatPage::SaveToRegistry()
{
    TRegistry reg;
    reg.RootKey = HKEY_CURRENT_USER;
    // Stays false both when the key is refused by return value and when opening raises, so one
    // test below covers the two.
    bool opened = false;
    try {
        opened = reg.OpenKey(RegistryKey + QStringLiteral("\\PrintFormat"), true);
    } catch (const ERegistryException &) {
        // A key that cannot be opened is not saved to, and saving is never a reason to stop
        // the user's work.
    }
    if (!opened)
        return;
    TRegistryWriter writer(reg);
    VisitFormat(writer);
    reg.CloseKey();
}

// The index is the macro's place in the values list of ExpandMacros, and the two must be changed
// together. Names are translated, so a text stored under one language may not match under another.
// An index outside 0 to 7 gives an empty name.
QString TPrintFormatPage::MacroName(int Index)
{
    switch (Index) {
    case 0:
        return Tr("#data#");
    case 1:
        return Tr("#producent#");
    case 2:
        return Tr("#nr.fabryczny#");
    case 3:
        return Tr("#obiekt#");
    case 4:
        return Tr("#tytuł#");
    case 5:
        return Tr("#podtytuł#");
    case 6:
        return Tr("#strona#");
    case 7:
        return Tr("#maxstr#");
    default:
        return QString();
    }
}

// Maps the page number's own pair onto the common list: 0 is the current page (6), 1 the page
// count (7).
QString TPrintFormatPage::PageMacroName(int Index)
{
    switch (Index) {
    case 0:
        return MacroName(6);
    case 1:
        return MacroName(7);
    default:
        return QString();
    }
}

QString TPrintFormatPage::ExpandMacros(int Index) const
{
    if (Index < 0 || Index > 12)
        return QString();
    // Works on a copy, so the macros remain in the stored text and can be filled in again for the
    // next page.
    QString text = HeaderFooterTexts[std::size_t(Index)];
    if (text.isEmpty())
        return text;
    // In index order, each on the result of the one before: a value inserted early is
    // searched by the later macros (a title holding "#strona#" shows the page number).
    const QString values[8] = {DateText,
                               Producer,
                               SerialNumber,
                               ObjectName,
                               Title,
                               SubTitle,
                               QString::number(PageNumber),
                               QString::number(PageCount)};
    // The reverse does not hold: a title containing "#data#" keeps it as written, because macro 0
    // was handled before the title (macro 4) went in.
    for (int i = 0; i < 8; ++i)
        text = ReplaceAll(text, MacroName(i), values[i]);
    return text;
}

// Takes the numbers as text, so the caller decides what is shown. "- #strona# / #maxstr# -" with
// "3" and "12" becomes "- 3 / 12 -".
QString TPrintFormatPage::PageNumberText(const QString &Page, const QString &Count) const
{
    return ReplaceAll(ReplaceAll(NumberPageText, PageMacroName(0), Page), PageMacroName(1), Count);
}

// Starts with the running program's title and version and lets the values under RegistryKey
// replace them one at a time.
QString TPrintFormatPage::FooterPrintText() const
{
    QString product = ApplicationTitle();
    QString version;
    GetAppVersionText(version);
    QString build;
    if (!RegistryKey.isEmpty()) {
        try {
            TRegistry reg(KEY_READ);
            // The product's values come from the machine-wide branch, while the print format under
            // the same key name belongs to the current user.
            reg.RootKey = HKEY_LOCAL_MACHINE;
            if (reg.KeyExists(RegistryKey) && reg.OpenKeyReadOnly(RegistryKey)) {
                // Has its own handler for each value, so one unreadable entry does not keep the
                // others from being read.
                const auto read = [&reg](const QString &Name, QString &Value) {
                    try {
                        if (reg.ValueExists(Name))
                            Value = reg.ReadString(Name);
                    } catch (const ERegistryException &) {
                        // The stamp keeps the program's own value for an unreadable one.
                    }
                };
                read(QStringLiteral("ProductName"), product);
                read(QStringLiteral("Version"), version);
                read(QStringLiteral("Build"), build);
            }
        } catch (const ERegistryException &) {
            // Without the installation's values the stamp names the running program.
        }
    }
    // Done after both values are settled: version "2.1" with build "45" prints as "2.1.45", and
    // without a build no dot is added.
    if (!build.isEmpty())
        version += u'.' + build;
    // One substitution for all three: a "%" inside a value is printed as it stands.
    return Tr("Druk: %1 v. %2, %3").arg(product, version, Producer);
}

// Only a text that both starts and ends with "#" is checked; anything else, an empty text
// included, is returned as stored. A checked text must equal one whole macro name, otherwise the
// caller's current text is kept.
QString TPrintFormatPage::DecodeStoredText(const QString &Stored, const QString &Current)
{
    if (!Stored.startsWith(u'#') || !Stored.endsWith(u'#'))
        return Stored;
    for (int i = 0; i < 8; ++i) {
        // Letter case is ignored in the comparison, but the text is returned with the case it was
        // stored in.
        if (Stored.compare(MacroName(i), Qt::CaseInsensitive) == 0)
            return Stored;
    }
    return Current;
}

