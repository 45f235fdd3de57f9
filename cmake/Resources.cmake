# The files under resources/ are compiled into zr_foundation as constant data:
# the program never reads them from disk. Two generated sources hold them:
#   generated/EmbeddedFiles.cpp    files reached by name (getResource)
#   generated/EmbeddedDrivers.cpp  the driver table (certificates, packages, INF texts)
#
# Driver packages. Each flavour's package is a self-extracting program: the
# extractor `zr-sfx` (standins/drivertools/) followed by an archive (tar) that
# the build makes from the flavour's INF text, its certificate, the digests of
# its members, and whatever the stand-in driver adds through
#
#     zr_add_driver_package_files(USB2|USB3|BOTH <file or $<TARGET_FILE:tgt>>...)
#
# (callable from any CMakeLists.txt, e.g. standins/vhci/). Files land in the
# archive under their own base names, permissions kept. Until something is
# added, the archive holds a note saying that no stand-in driver was built.
# A program put into the package must not link the zr_ libraries: they hold
# the package, so such a program would depend on itself.
# `ninja zr_driver_package` builds both archives on their own.

set(ZR_RESOURCE_DIR ${CMAKE_SOURCE_DIR}/resources)
set(ZR_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(ZR_EMBED_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/EmbedResources.cmake)
set(ZR_PACK_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/PackDrivers.cmake)

# Files reached by name, in the order in which getResource compares names:
# name|how it is returned (BYTES: one character per byte; UTF8: decoded)|file
set(ZR_NAMED_RESOURCES
  "UserInterface.xrc|BYTES|${ZR_GENERATED_DIR}/UserInterface.xrc"
  "language.txt|UTF8|language.txt"
  "license.txt|UTF8|license.txt"
  "usb.png|BYTES|icons/usb.png"
  "usb_vert1.png|BYTES|icons/usb_vert1.png"
  "usb_vert2.png|BYTES|icons/usb_vert2.png"
  "usb_vert3.png|BYTES|icons/usb_vert3.png"
  "bullet_red.png|BYTES|icons/bullet_red.png"
  "bullet_orange.png|BYTES|icons/bullet_orange.png"
  "bullet_green.png|BYTES|icons/bullet_green.png"
  "lock_yellow.png|BYTES|icons/lock_yellow.png"
  "star.png|BYTES|icons/star.png"
  "webcam.png|BYTES|icons/webcam.png"
  "iphone.png|BYTES|icons/iphone.png"
  "mass_storage.png|BYTES|icons/mass_storage.png"
  "printer.png|BYTES|icons/printer.png"
  "bluetooth.png|BYTES|icons/bluetooth.png"
  "keyboard.png|BYTES|icons/keyboard.png"
  "mouse.png|BYTES|icons/mouse.png"
  "connect.png|BYTES|icons/connect.png"
  "audio.png|BYTES|icons/audio.png"
  "monitor_link.png|BYTES|icons/monitor_link.png"
  "smartcard.png|BYTES|icons/smartcard.png"
  "sign-error-icon.png|BYTES|icons/sign-error-icon.png"
  "sign-warning-icon.png|BYTES|icons/sign-warning-icon.png"
  "sign-info-icon.png|BYTES|icons/sign-info-icon.png"
)

# The window layouts: one file per layout object under resources/layouts/,
# joined into the one "UserInterface.xrc" the program loads.
file(GLOB ZR_LAYOUT_FILES CONFIGURE_DEPENDS ${ZR_RESOURCE_DIR}/layouts/*.xrc)
list(SORT ZR_LAYOUT_FILES)
add_custom_command(
  OUTPUT ${ZR_GENERATED_DIR}/UserInterface.xrc
  COMMAND ${CMAKE_COMMAND} "-DINPUTS=${ZR_LAYOUT_FILES}" -DOUTPUT=${ZR_GENERATED_DIR}/UserInterface.xrc
          -P ${CMAKE_SOURCE_DIR}/cmake/JoinLayouts.cmake
  DEPENDS ${ZR_LAYOUT_FILES} ${CMAKE_SOURCE_DIR}/cmake/JoinLayouts.cmake
  COMMENT "Joining the window layouts"
  VERBATIM)

set(named_manifest "")
set(named_inputs "")
foreach(entry ${ZR_NAMED_RESOURCES})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 2 file)
  string(APPEND named_manifest "${entry}\n")
  if(IS_ABSOLUTE "${file}")
    list(APPEND named_inputs ${file})
  else()
    list(APPEND named_inputs ${ZR_RESOURCE_DIR}/${file})
  endif()
endforeach()
file(GENERATE OUTPUT ${ZR_GENERATED_DIR}/EmbeddedFiles.manifest CONTENT "${named_manifest}")

add_custom_command(
  OUTPUT ${ZR_GENERATED_DIR}/EmbeddedFiles.cpp
  COMMAND ${CMAKE_COMMAND} -DKIND=files -DBASE=${ZR_RESOURCE_DIR}
          -DMANIFEST=${ZR_GENERATED_DIR}/EmbeddedFiles.manifest
          -DOUTPUT=${ZR_GENERATED_DIR}/EmbeddedFiles.cpp -P ${ZR_EMBED_SCRIPT}
  DEPENDS ${named_inputs} ${ZR_GENERATED_DIR}/EmbeddedFiles.manifest ${ZR_EMBED_SCRIPT}
  COMMENT "Embedding resources/ into the program"
  VERBATIM)

# The driver packages and the driver table.
add_custom_target(zr_driver_package)
set_property(TARGET zr_driver_package PROPERTY ZR_USB2_FILES "")
set_property(TARGET zr_driver_package PROPERTY ZR_USB3_FILES "")

function(zr_add_driver_package_files flavour)
  if(flavour STREQUAL "USB2" OR flavour STREQUAL "BOTH")
    set_property(TARGET zr_driver_package APPEND PROPERTY ZR_USB2_FILES ${ARGN})
  endif()
  if(flavour STREQUAL "USB3" OR flavour STREQUAL "BOTH")
    set_property(TARGET zr_driver_package APPEND PROPERTY ZR_USB3_FILES ${ARGN})
  endif()
  if(NOT flavour MATCHES "^(USB2|USB3|BOTH)$")
    message(FATAL_ERROR "zr_add_driver_package_files: flavour must be USB2, USB3 or BOTH, not ${flavour}")
  endif()
endfunction()

set(ZR_DRIVER_DIR ${ZR_RESOURCE_DIR}/drivers)
set(ZR_PACKAGE_DIR ${ZR_GENERATED_DIR}/drivers)
set(package_outputs "")
foreach(flavour USB2 USB3)
  if(flavour STREQUAL "USB2")
    set(inf ${ZR_DRIVER_DIR}/qxhcd.inf)
    set(cer ${ZR_DRIVER_DIR}/qxhcd.cer)
  else()
    set(inf ${ZR_DRIVER_DIR}/qxusb3hc.inf)
    set(cer ${ZR_DRIVER_DIR}/qxusb3hc.cer)
  endif()
  string(TOLOWER ${flavour} low)
  # GENEX_EVAL: entries may themselves be generator expressions ($<TARGET_FILE:...>).
  set(extra_prop "$<GENEX_EVAL:$<TARGET_PROPERTY:zr_driver_package,ZR_${flavour}_FILES>>")
  set(list_file ${ZR_PACKAGE_DIR}/${low}.files)
  file(GENERATE OUTPUT ${list_file} CONTENT "$<JOIN:${extra_prop},\n>\n")
  set(archive ${ZR_PACKAGE_DIR}/qxdrivers-${low}.sfx)
  add_custom_command(
    OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -DINF=${inf} -DCERTIFICATE=${cer} -DEXTRA=${list_file}
            -DSTAGE=${ZR_PACKAGE_DIR}/${low} -DOUTPUT=${archive}
            -DEXTRACTOR=$<TARGET_FILE:zr-sfx>
            -DNOTE=${ZR_DRIVER_DIR}/STANDIN_DRIVER_MISSING.txt -P ${ZR_PACK_SCRIPT}
    DEPENDS ${inf} ${cer} ${list_file} ${extra_prop} ${ZR_PACK_SCRIPT} zr-sfx $<TARGET_FILE:zr-sfx>
            ${ZR_DRIVER_DIR}/STANDIN_DRIVER_MISSING.txt
    COMMENT "Packing the ${flavour} driver package"
    VERBATIM)
  list(APPEND package_outputs ${archive})
endforeach()
add_custom_target(zr_driver_package_archives DEPENDS ${package_outputs})
add_dependencies(zr_driver_package zr_driver_package_archives)

# Driver table, in its fixed order: symbol|path.
set(driver_manifest
  "kDriverCertificateUsb2|${ZR_DRIVER_DIR}/qxhcd.cer\n"
  "kDriverCertificateUsb3|${ZR_DRIVER_DIR}/qxusb3hc.cer\n"
  "kDriverPackageUsb2|${ZR_PACKAGE_DIR}/qxdrivers-usb2.sfx\n"
  "kDriverInfUsb2|${ZR_DRIVER_DIR}/qxhcd.inf\n"
  "kDriverPackageUsb3|${ZR_PACKAGE_DIR}/qxdrivers-usb3.sfx\n"
  "kDriverInfUsb3|${ZR_DRIVER_DIR}/qxusb3hc.inf\n")
string(JOIN "" driver_manifest ${driver_manifest})
file(GENERATE OUTPUT ${ZR_GENERATED_DIR}/EmbeddedDrivers.manifest CONTENT "${driver_manifest}")

add_custom_command(
  OUTPUT ${ZR_GENERATED_DIR}/EmbeddedDrivers.cpp
  COMMAND ${CMAKE_COMMAND} -DKIND=drivers -DBASE=/
          -DMANIFEST=${ZR_GENERATED_DIR}/EmbeddedDrivers.manifest
          -DOUTPUT=${ZR_GENERATED_DIR}/EmbeddedDrivers.cpp -P ${ZR_EMBED_SCRIPT}
  DEPENDS ${package_outputs} ${ZR_DRIVER_DIR}/qxhcd.cer ${ZR_DRIVER_DIR}/qxusb3hc.cer
          ${ZR_DRIVER_DIR}/qxhcd.inf ${ZR_DRIVER_DIR}/qxusb3hc.inf
          ${ZR_GENERATED_DIR}/EmbeddedDrivers.manifest ${ZR_EMBED_SCRIPT}
  COMMENT "Embedding the driver table into the program"
  VERBATIM)

# The generated sources name the embedded files only by path: their objects
# must be rebuilt whenever a file's bytes change.
set_source_files_properties(${ZR_GENERATED_DIR}/EmbeddedFiles.cpp PROPERTIES
  OBJECT_DEPENDS "${named_inputs}" SKIP_PRECOMPILE_HEADERS ON)
set_source_files_properties(${ZR_GENERATED_DIR}/EmbeddedDrivers.cpp PROPERTIES
  OBJECT_DEPENDS "${package_outputs};${ZR_DRIVER_DIR}/qxhcd.cer;${ZR_DRIVER_DIR}/qxusb3hc.cer;${ZR_DRIVER_DIR}/qxhcd.inf;${ZR_DRIVER_DIR}/qxusb3hc.inf"
  SKIP_PRECOMPILE_HEADERS ON)
target_sources(zr_foundation PRIVATE
  ${ZR_GENERATED_DIR}/EmbeddedFiles.cpp
  ${ZR_GENERATED_DIR}/EmbeddedDrivers.cpp)
