# Precompiled headers of the libraries. The standard library's and the
# toolkit's base headers (cmake/pch.h) are compiled once, in zr_contract, the
# lowest library that parses the toolkit, and every library above it of the
# same flags reuses that one file. The platform layer parses none of the
# toolkit: loading that header cost its files more than it saved (their
# objects built in about half the time without it, side by side on two cores
# of a loaded machine), so it compiles without one. The test programs'
# header (cmake/pch-tests.h, with GoogleTest) is set in tests/.
option(ZR_PCH "Precompile the headers every file parses" ON)
if(ZR_PCH)
  set(zr_pch_owner zr_contract)
  target_precompile_headers(${zr_pch_owner} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.h)
  foreach(lib ${ZR_LIBS})
    if(NOT lib MATCHES "^(zr_platform|${zr_pch_owner})$")
      target_precompile_headers(${lib} REUSE_FROM ${zr_pch_owner})
    endif()
  endforeach()
endif()
