# Turns files into constant data of the program (run with cmake -P).
#   -DKIND=files    MANIFEST lines "name|BYTES or UTF8|path below BASE": the
#                   table that getResource searches, in manifest order
#   -DKIND=drivers  MANIFEST lines "symbol|absolute path": the driver table,
#                   one entry per line in manifest order
#   -DOUTPUT=       the C++ source to write
# Every file is pulled in by the assembler (.incbin) with one zero byte after
# it; the recorded size leaves the zero out.

cmake_minimum_required(VERSION 3.16)

foreach(var KIND MANIFEST OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedResources: ${var} is not set")
  endif()
endforeach()

# Writes, into out_var, the definition of symbol as the bytes of the file at
# path followed by one zero byte (so empty files are legal arrays), and its
# size into size_var. The assembler copies the bytes itself (.incbin), so the
# generated source stays small however large the file is; the build makes the
# generated source's object depend on every embedded file.
function(zr_blob symbol path out_var size_var)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "EmbedResources: missing ${path}")
  endif()
  file(SIZE "${path}" size)
  string(REPLACE "\\" "\\\\" quoted "${path}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  set(${out_var}
    "__asm__(\".pushsection .rodata\\n\"\n        \".balign 16\\n\"\n        \"${symbol}:\\n\"\n        \".incbin \\\"${quoted}\\\"\\n\"\n        \".byte 0\\n\"\n        \".popsection\\n\");\nextern \"C\" const unsigned char ${symbol}[];\n"
    PARENT_SCOPE)
  set(${size_var} ${size} PARENT_SCOPE)
endfunction()

file(STRINGS "${MANIFEST}" lines)
set(body "// Generated at build time from the files under resources/. Do not edit.\n")
string(APPEND body "#include \"foundation/Resources.h\"\n\n")
set(table "")
set(index 0)
foreach(line ${lines})
  string(REPLACE "|" ";" parts "${line}")
  if(KIND STREQUAL "files")
    list(GET parts 0 name)
    list(GET parts 1 mode)
    list(GET parts 2 rel)
    if(IS_ABSOLUTE "${rel}")
      set(path "${rel}")
    else()
      set(path "${BASE}/${rel}")
    endif()
    if(mode STREQUAL "UTF8")
      set(encoding "ResourceEncoding::Utf8")
    elseif(mode STREQUAL "BYTES")
      set(encoding "ResourceEncoding::Bytes")
    else()
      message(FATAL_ERROR "EmbedResources: unknown mode ${mode} for ${name}")
    endif()
  elseif(KIND STREQUAL "drivers")
    list(GET parts 0 symbol)
    list(GET parts 1 path)
  else()
    message(FATAL_ERROR "EmbedResources: unknown KIND ${KIND}")
  endif()
  set(symbol "zr_embedded_${KIND}_${index}")
  zr_blob(${symbol} "${path}" blob size)
  string(APPEND body "// ${path}\n${blob}\n")
  if(KIND STREQUAL "files")
    string(APPEND table "    {\"${name}\", ${symbol}, ${size}u, ${encoding}},\n")
  else()
    string(APPEND table "    {${size}u, ${symbol}}, // ${symbol}\n")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

if(KIND STREQUAL "files")
  string(APPEND body "const EmbeddedFile embeddedFiles[] = {\n${table}};\n")
  string(APPEND body "const std::size_t embeddedFileCount = ${index};\n")
else()
  if(NOT index EQUAL 6)
    message(FATAL_ERROR "EmbedResources: the driver table needs 6 entries, got ${index}")
  endif()
  string(APPEND body "const EmbeddedBlob embeddedDriverBlobs[kDriverBlobCount] = {\n${table}};\n")
endif()

# Rewrite only on change, so that an unchanged table is not compiled again.
set(tmp "${OUTPUT}.tmp")
file(WRITE "${tmp}" "${body}")
file(COPY_FILE "${tmp}" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${tmp}")
