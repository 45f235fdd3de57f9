# Packs one driver flavour into its archive (run with cmake -P).
#   -DINF=          the flavour's INF text (archived under its own name)
#   -DCERTIFICATE=  the flavour's publisher certificate (archived under its own name)
#   -DEXTRA=        file listing further files, one path a line (the stand-in driver)
#   -DNOTE=         archived in place of the stand-in driver while EXTRA lists nothing
#   -DSTAGE=        scratch folder; emptied first
#   -DOUTPUT=       the archive to write (tar)
# Members are stored under their base names in sorted order with a fixed time,
# so that the same inputs always give the same bytes.

cmake_minimum_required(VERSION 3.16)

foreach(var INF CERTIFICATE EXTRA NOTE STAGE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "PackDrivers: ${var} is not set")
  endif()
endforeach()

set(files "${INF}" "${CERTIFICATE}")
file(STRINGS "${EXTRA}" extra)
list(FILTER extra EXCLUDE REGEX "^[ \t]*$")
if(extra)
  list(APPEND files ${extra})
else()
  list(APPEND files "${NOTE}")
endif()

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
set(names "")
foreach(f ${files})
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "PackDrivers: missing ${f}")
  endif()
  get_filename_component(name "${f}" NAME)
  if(name IN_LIST names)
    message(FATAL_ERROR "PackDrivers: two files named ${name}")
  endif()
  list(APPEND names "${name}")
  file(COPY "${f}" DESTINATION "${STAGE}")
endforeach()
list(SORT names)

set(tmp "${OUTPUT}.tmp")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf "${tmp}" --format=gnutar "--mtime=2020-01-01 00:00:00 UTC" -- ${names}
  WORKING_DIRECTORY "${STAGE}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "PackDrivers: tar failed (${result})")
endif()
file(RENAME "${tmp}" "${OUTPUT}")
