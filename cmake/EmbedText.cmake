# Writes OUTPUT, a C++ source whose function NAME returns the bytes of INPUT:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<function> -P EmbedText.cmake
file(READ ${INPUT} _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
file(WRITE ${OUTPUT}.tmp
  "// Made from ${INPUT} by the build; do not edit.\n#include <QByteArray>\n\n"
  "static const unsigned char Text[] = {${_bytes}0};\n\n"
  "QByteArray ${NAME}()\n{\n"
  "    return QByteArray::fromRawData(reinterpret_cast<const char *>(Text), sizeof Text - 1);\n"
  "}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
