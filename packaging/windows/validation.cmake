# Writes VALIDATION_IDT: the _Validation table that Windows Installer's
# validation (ICE03 and the ICEs after it) reads, a row for each column of
# each table of MSI_OUTPUT, as schema.idt beside this file gives it from
# Windows Installer's reference. A column that it does not give stops the
# build. Included by msi.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/msi-tables.cmake)
# (Its lines, with each ";" of a key table list or a set held apart from
# CMake's list separator until written.)
file(READ ${CMAKE_CURRENT_LIST_DIR}/schema.idt schema)
string(REPLACE ";" "<semicolon>" schema "${schema}")
string(REPLACE "\n" ";" schema "${schema}")
list(FILTER schema EXCLUDE REGEX "^(#.*)?$")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/schema.idt)
set(rows "Table\tColumn\tNullable\tMinValue\tMaxValue\tKeyTable\tKeyColumn\tCategory\tSet\tDescription\n")
string(APPEND rows "s32\ts32\ts4\tI4\tI4\tS255\tI2\tS32\tS255\tS255\n_Validation\tTable\tColumn\n")
msi_tables(${MSI_OUTPUT} tables)
foreach(table IN LISTS tables)
  execute_process(COMMAND ${MSIINFO} export ${MSI_OUTPUT} ${table} OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "^[^\n]*" names "${text}")
  string(REPLACE "\t" ";" names "${names}")
  foreach(column IN LISTS names)
    set(row "")
    foreach(line IN LISTS schema)
      if(line MATCHES "^${table}\t${column}(\t|$)")
        set(row "${line}")
        break()
      endif()
    endforeach()
    if(row STREQUAL "")
      message(FATAL_ERROR "validation.cmake: schema.idt has no row for ${table}.${column}: add it, "
        "as Windows Installer's reference describes that column")
    endif()
    # Nine fields, and an empty Description.
    string(REGEX MATCHALL "\t" tabs "${row}")
    list(LENGTH tabs count)
    while(count LESS 9)
      string(APPEND row "\t")
      math(EXPR count "${count} + 1")
    endwhile()
    string(REPLACE "<semicolon>" ";" row "${row}")
    string(APPEND rows "${row}\n")
  endforeach()
endforeach()
file(WRITE ${VALIDATION_IDT} "${rows}")
