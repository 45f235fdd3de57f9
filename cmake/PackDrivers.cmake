# Packs one driver flavour into its self-extracting package (run with cmake -P).
#   -DINF=          the flavour's INF text (archived under its own name)
#   -DCERTIFICATE=  the flavour's publisher certificate (archived under its own name)
#   -DEXTRA=        file listing further files, one path a line (the stand-in driver)
#   -DNOTE=         archived in place of the stand-in driver while EXTRA lists nothing
#   -DEXTRACTOR=    the extractor program the package starts with
#   -DSTAGE=        scratch folder; emptied first
#   -DOUTPUT=       the package to write
# Members are stored under their base names in sorted order with a fixed time,
# so that the same inputs always give the same bytes. "qxdrivers.sha256"
# records the SHA-256 of every other member; the installation refuses a
# package whose members disagree with it. The package is the extractor, the
# tar archive, and the trailer "ZRSFX <offset> <length>\n" (16 digits each)
# that locates the archive (platform/DriverPackage.h).

cmake_minimum_required(VERSION 3.16)

foreach(var INF CERTIFICATE EXTRA NOTE EXTRACTOR STAGE OUTPUT)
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

set(digests "")
foreach(name ${names})
  file(SHA256 "${STAGE}/${name}" digest)
  string(APPEND digests "${digest}  ${name}\n")
endforeach()
set(digest_file qxdrivers.sha256)
if(digest_file IN_LIST names)
  message(FATAL_ERROR "PackDrivers: a file may not be named ${digest_file}")
endif()
file(WRITE "${STAGE}/${digest_file}" "${digests}")
list(APPEND names ${digest_file})
list(SORT names)

set(archive "${OUTPUT}.tar")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf "${archive}" --format=gnutar "--mtime=2020-01-01 00:00:00 UTC" -- ${names}
  WORKING_DIRECTORY "${STAGE}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "PackDrivers: tar failed (${result})")
endif()

set(tmp "${OUTPUT}.tmp")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E cat "${EXTRACTOR}" "${archive}"
  OUTPUT_FILE "${tmp}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "PackDrivers: joining the extractor and the archive failed (${result})")
endif()
file(SIZE "${EXTRACTOR}" offset)
file(SIZE "${archive}" length)
foreach(field offset length)
  string(LENGTH "${${field}}" digits)
  math(EXPR pad "16 - ${digits}")
  string(REPEAT "0" ${pad} zeros)
  set(${field} "${zeros}${${field}}")
endforeach()
file(APPEND "${tmp}" "ZRSFX ${offset} ${length}\n")
file(REMOVE "${archive}")
file(RENAME "${tmp}" "${OUTPUT}")
