// The in-memory ini file: the bytes of a file as loaded, every value read in every type, one
// written, the file saved and loaded again from the disk. The input is handed over as bytes, as
// readers that have the file's bytes already do: written to a file first and read from it,
// it would cost more system calls than the load, and the read of a file is that of the saved
// one.

#include "FuzzSupport.h"
#include "vcl/IniFiles.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInitialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size)
{
    const QString path = FuzzFolder() + QStringLiteral("/fuzz.ini");
    try {
        TMemIniFile ini(
            path, QByteArray::fromRawData(reinterpret_cast<const char *>(Data), qsizetype(Size)));
        QStringList sections;
        ini.ReadSections(sections);
        for (const QString &section : sections) {
            QStringList keys, values;
            ini.ReadSection(section, keys);
            ini.ReadSectionValues(section, values);
            for (const QString &key : keys) {
                (void)ini.ReadString(section, key, QString());
                (void)ini.ReadInteger(section, key, -1);
                (void)ini.ReadBool(section, key, false);
                (void)ini.ReadFloat(section, key, 0.5);
                (void)ini.ValueExists(section, key);
            }
        }
        if (!sections.isEmpty()) {
            try {
                ini.WriteString(sections.first(), QStringLiteral("Fuzz"), QStringLiteral("1"));
            } catch (const EIniFileException &) {
                // A section name that cannot be written back as one.
            }
            ini.DeleteKey(sections.last(), QStringLiteral("Fuzz"));
            ini.EraseSection(sections.last());
        }
        ini.UpdateFile();
        TMemIniFile again(path);
    } catch (const EInOutError &) {
    } catch (const EIniFileException &) {
        // A file read as UTF-8 with a text that the code page cannot hold is not written.
    }
    return 0;
}
