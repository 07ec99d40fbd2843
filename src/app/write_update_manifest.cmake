# Writes the sample update's files.txt: the source list (without its own
# closing line), the code archive's line, then the closing line
# "end <count> <md5>" (the number of files listed and the MD5 of every byte
# before it), by which the update script tells a complete list from one cut
# short in transfer.
#   cmake -Dsource=<files.txt> -Darchive=<luacode.unity3d> -Doutput=<files.txt> -P write_update_manifest.cmake
file(READ "${source}" manifest)
# The source list closes itself (it is an update of its own); that line is
# written again below, for the list with the archive in it.
string(REGEX REPLACE "(^|\n)end[ \t][^\n]*\n?$" "\\1" manifest "${manifest}")
if(NOT manifest STREQUAL "" AND NOT manifest MATCHES "\n$")
  string(APPEND manifest "\n")
endif()
file(MD5 "${archive}" md5)
file(SIZE "${archive}" size)
string(APPEND manifest "luacode.unity3d ${md5} ${size}\n")
# A file line is any line with something before its '#', if it has one.
string(REPLACE ";" "," lines "${manifest}")
string(REPLACE "\n" ";" lines "${lines}")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*[^# \t\r]")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
string(MD5 digest "${manifest}")
file(WRITE "${output}" "${manifest}end ${count} ${digest}\n")
