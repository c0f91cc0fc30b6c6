# The version of the product and the texts of every version block: the one place to change
# them. Each program (but remold) and each language resource file carries a version block in
# its ELF section ".orvix_version"; platform/version/VersionResource.h describes the layout.

set(ORVIX_BUILD_NUMBER 0 CACHE STRING "Fourth part of the file version of every program")
set(ORVIX_VERSION
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${ORVIX_BUILD_NUMBER}")
set(ORVIX_COMPANY_NAME "Kolmar")
set(ORVIX_PRODUCT_NAME "Orvix")
set(ORVIX_LEGAL_COPYRIGHT "Copyright © Kolmar")
set(ORVIX_LEGAL_TRADEMARKS "")
set(ORVIX_COMMENTS "")
# The translation of the blocks: Polish texts, stored as Unicode (code page 1200).
set(ORVIX_VERSION_LANGUAGE 1045)
set(ORVIX_VERSION_CODEPAGE 1200)

find_program(ORVIX_OBJCOPY NAMES objcopy REQUIRED)

# Little-endian hex digits of value in the given number of bytes.
function(_orvix_hex_le out value bytes)
  set(_hex "")
  math(EXPR _last "${bytes} - 1")
  foreach(_i RANGE 0 ${_last})
    math(EXPR _byte "(${value} >> (8 * ${_i})) & 255" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${_byte}" 2 -1 _digits)
    string(LENGTH "${_digits}" _len)
    if(_len EQUAL 1)
      set(_digits "0${_digits}")
    endif()
    string(APPEND _hex "${_digits}")
  endforeach()
  set(${out} "${_hex}" PARENT_SCOPE)
endfunction()

# One entry: key text, then the value given as hex digits.
function(_orvix_entry out key value_hex)
  string(HEX "${key}" _key_hex)
  string(LENGTH "${_key_hex}" _key_len)
  math(EXPR _key_len "${_key_len} / 2")
  string(LENGTH "${value_hex}" _value_len)
  math(EXPR _value_len "${_value_len} / 2")
  _orvix_hex_le(_kl ${_key_len} 2)
  _orvix_hex_le(_vl ${_value_len} 4)
  set(${out} "${_kl}${_key_hex}${_vl}${value_hex}" PARENT_SCOPE)
endfunction()

# orvix_version_source(<output.cpp> [VERSION a.b.c.d] [FILE_TYPE 1|2] [LANGUAGE lcid]
#                      [DESCRIPTION text] [INTERNAL_NAME text] [ORIGINAL_FILENAME text])
# Writes a source file whose only object is the version block, kept in its own section.
function(orvix_version_source output)
  cmake_parse_arguments(PARSE_ARGV 1 ARG ""
    "VERSION;FILE_TYPE;LANGUAGE;DESCRIPTION;INTERNAL_NAME;ORIGINAL_FILENAME" "")
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${ORVIX_VERSION})
  endif()
  if(NOT ARG_FILE_TYPE)
    set(ARG_FILE_TYPE 1)
  endif()
  if(NOT ARG_LANGUAGE)
    set(ARG_LANGUAGE ${ORVIX_VERSION_LANGUAGE})
  endif()
  if(NOT ARG_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "Version \"${ARG_VERSION}\" is not of the form a.b.c.d")
  endif()
  foreach(_part 1 2 3 4)
    if(CMAKE_MATCH_${_part} GREATER 65535)
      message(FATAL_ERROR "Version \"${ARG_VERSION}\": every part must be 65535 or less")
    endif()
    set(_v${_part} ${CMAKE_MATCH_${_part}})
  endforeach()
  math(EXPR _ms "(${_v1} << 16) | ${_v2}")
  math(EXPR _ls "(${_v3} << 16) | ${_v4}")

  # The fixed file information: signature, structure version, file and product version,
  # flags mask, flags, OS, file type, subtype, date.
  set(_fixed "")
  foreach(_word 0xFEEF04BD 0x00010000 ${_ms} ${_ls} ${_ms} ${_ls} 0x3F 0 0 ${ARG_FILE_TYPE} 0 0 0)
    _orvix_hex_le(_h ${_word} 4)
    string(APPEND _fixed "${_h}")
  endforeach()
  _orvix_hex_le(_lang ${ARG_LANGUAGE} 2)
  _orvix_hex_le(_cp ${ORVIX_VERSION_CODEPAGE} 2)

  math(EXPR _lang_key "${ARG_LANGUAGE}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR _cp_key "${ORVIX_VERSION_CODEPAGE}" OUTPUT_FORMAT HEXADECIMAL)
  set(_table_key "")
  foreach(_k _lang_key _cp_key)
    string(SUBSTRING "${${_k}}" 2 -1 _digits)
    string(TOUPPER "${_digits}" _digits)
    string(LENGTH "${_digits}" _len)
    while(_len LESS 4)
      set(_digits "0${_digits}")
      string(LENGTH "${_digits}" _len)
    endwhile()
    string(APPEND _table_key "${_digits}")
  endforeach()

  _orvix_entry(_e_fixed "\\" "${_fixed}")
  _orvix_entry(_e_translation "\\VarFileInfo\\Translation" "${_lang}${_cp}")
  set(_entries "${_e_fixed}${_e_translation}")
  set(_count 2)
  set(CompanyName "${ORVIX_COMPANY_NAME}")
  set(FileDescription "${ARG_DESCRIPTION}")
  set(FileVersion "${ARG_VERSION}")
  set(InternalName "${ARG_INTERNAL_NAME}")
  set(LegalCopyright "${ORVIX_LEGAL_COPYRIGHT}")
  set(LegalTrademarks "${ORVIX_LEGAL_TRADEMARKS}")
  set(OriginalFilename "${ARG_ORIGINAL_FILENAME}")
  set(ProductName "${ORVIX_PRODUCT_NAME}")
  set(ProductVersion "${ARG_VERSION}")
  set(Comments "${ORVIX_COMMENTS}")
  foreach(_name CompanyName FileDescription FileVersion InternalName LegalCopyright
                LegalTrademarks OriginalFilename ProductName ProductVersion Comments)
    if(NOT "${${_name}}" STREQUAL "")
      string(HEX "${${_name}}" _text)
      _orvix_entry(_e "\\StringFileInfo\\${_table_key}\\${_name}" "${_text}")
      string(APPEND _entries "${_e}")
      math(EXPR _count "${_count} + 1")
    endif()
  endforeach()

  string(LENGTH "${_entries}" _len)
  math(EXPR _len "16 + ${_len} / 2")
  string(HEX "ORVXVER1" _magic)
  _orvix_hex_le(_total ${_len} 4)
  _orvix_hex_le(_n ${_count} 4)
  set(_block "${_magic}${_total}${_n}${_entries}")

  string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1," _bytes "${_block}")
  string(REPEAT "0x..," 16 _row)
  string(REGEX REPLACE "(${_row})" "\\1\n    " _bytes "${_bytes}")
  file(CONFIGURE OUTPUT "${output}" CONTENT
"// Made by the build from cmake/OrvixVersion.cmake: the version block of this file.
__attribute__((section(\".orvix_version\"), used))
static const unsigned char orvixVersionBlock[] = {
    ${_bytes}
};
" @ONLY)
endfunction()

# orvix_add_version_block(<target> [VERSION ..] [DESCRIPTION ..]): the target's program file
# carries a version block.
function(orvix_add_version_block target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "VERSION;DESCRIPTION" "")
  if(NOT ARG_DESCRIPTION)
    set(ARG_DESCRIPTION "${ORVIX_PRODUCT_NAME} ${target}")
  endif()
  set(_source ${CMAKE_BINARY_DIR}/version/${target}_version.cpp)
  set(_args)
  if(ARG_VERSION)
    list(APPEND _args VERSION ${ARG_VERSION})
  endif()
  orvix_version_source(${_source} ${_args} FILE_TYPE 1 DESCRIPTION "${ARG_DESCRIPTION}"
                       INTERNAL_NAME ${target} ORIGINAL_FILENAME ${target})
  target_sources(${target} PRIVATE ${_source})
endfunction()

# orvix_resource_library(<target> QM_FILE <file.qm> OUTPUT <path> [LANGUAGE lcid]
#                        [VERSION a.b.c.d] [DESCRIPTION text])
# A language resource file: a data-only ELF file with the translation in section ".orvix_qm"
# and a version block, read as data and never loaded as code.
function(orvix_resource_library target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "QM_FILE;OUTPUT;LANGUAGE;VERSION;DESCRIPTION" "")
  if(NOT ARG_QM_FILE OR NOT ARG_OUTPUT)
    message(FATAL_ERROR "orvix_resource_library(${target}) needs QM_FILE and OUTPUT")
  endif()
  get_filename_component(_name ${ARG_OUTPUT} NAME)
  if(NOT ARG_DESCRIPTION)
    set(ARG_DESCRIPTION "${ORVIX_PRODUCT_NAME} ${_name}")
  endif()
  set(_args)
  foreach(_key LANGUAGE VERSION)
    if(ARG_${_key})
      list(APPEND _args ${_key} ${ARG_${_key}})
    endif()
  endforeach()
  set(_dir ${CMAKE_BINARY_DIR}/version)
  set(_source ${_dir}/${target}_version.cpp)
  orvix_version_source(${_source} ${_args} FILE_TYPE 2 DESCRIPTION "${ARG_DESCRIPTION}"
                       INTERNAL_NAME ${_name} ORIGINAL_FILENAME ${_name})
  get_filename_component(_out_dir ${ARG_OUTPUT} DIRECTORY)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out_dir}
    COMMAND ${CMAKE_CXX_COMPILER} -c -o ${_dir}/${target}_version.o ${_source}
    COMMAND ${ORVIX_OBJCOPY} --strip-all --only-section=.orvix_version
            --add-section .orvix_qm=${ARG_QM_FILE}
            --set-section-flags .orvix_qm=contents,readonly,data
            ${_dir}/${target}_version.o ${ARG_OUTPUT}
    DEPENDS ${_source} ${ARG_QM_FILE}
    COMMENT "Making resource file ${_name}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_OUTPUT})
endfunction()
