# Turns files into constant data of the program (run with cmake -P).
#   -DKIND=files    MANIFEST lines "name|BYTES or UTF8|path below BASE": the
#                   table that getResource searches, in manifest order
#   -DKIND=drivers  MANIFEST lines "symbol|absolute path": the driver table,
#                   one entry per line in manifest order
#   -DOUTPUT=       the C++ source to write
# Every file becomes one string literal of "\xNN" escapes, which compilers
# take in far faster than a brace list of numbers. The literal's own closing
# zero makes empty files legal arrays; the recorded size leaves it out.

cmake_minimum_required(VERSION 3.16)

foreach(var KIND MANIFEST OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedResources: ${var} is not set")
  endif()
endforeach()

# Writes the literal of one file into the variable named by out_var and its
# size into size_var.
function(zr_literal path out_var size_var)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "EmbedResources: missing ${path}")
  endif()
  file(SIZE "${path}" size)
  if(size EQUAL 0)
    set(${out_var} "\"\"" PARENT_SCOPE)
    set(${size_var} 0 PARENT_SCOPE)
    return()
  endif()
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  # 32 bytes (128 characters of escapes) per line.
  string(REGEX REPLACE "(................................................................................................................................)"
         "\\1\"\n    \"" escaped "${escaped}")
  set(${out_var} "\"${escaped}\"" PARENT_SCOPE)
  set(${size_var} ${size} PARENT_SCOPE)
endfunction()

file(STRINGS "${MANIFEST}" lines)
set(body "// Generated at build time from the files under resources/. Do not edit.\n")
string(APPEND body "#include \"foundation/Resources.h\"\n\nnamespace {\n\n")
set(table "")
set(index 0)
foreach(line ${lines})
  string(REPLACE "|" ";" parts "${line}")
  if(KIND STREQUAL "files")
    list(GET parts 0 name)
    list(GET parts 1 mode)
    list(GET parts 2 rel)
    set(path "${BASE}/${rel}")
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
  zr_literal("${path}" literal size)
  string(APPEND body "// ${path}\nconst unsigned char kData${index}[] =\n    ${literal};\n\n")
  if(KIND STREQUAL "files")
    string(APPEND table "    {\"${name}\", kData${index}, ${size}u, ${encoding}},\n")
  else()
    string(APPEND table "    {${size}u, kData${index}}, // ${symbol}\n")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "} // namespace\n\n")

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
