# Holds each layer's declaration to its includes: a folder under src/ that
# includes a layer its virelune_layer() does not declare, or declares one it
# never includes, fails with one line naming both. Run by the layer_graph
# test:
#   cmake -DGRAPH=<build>/layers/graph.cmake -DSRC=<source>/src -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)
include(${GRAPH})  # VIRELUNE_LAYERS, and VIRELUNE_DECLARED_<layer> for each

set(faults 0)
foreach(layer ${VIRELUNE_LAYERS})
  file(GLOB_RECURSE files ${SRC}/${layer}/*.h ${SRC}/${layer}/*.cpp ${SRC}/${layer}/*.inc)
  list(SORT files)
  set(used)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z0-9_]+/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z0-9_]+)/.*" "\\1" folder "${line}")
      if(folder IN_LIST VIRELUNE_LAYERS AND NOT folder STREQUAL layer AND NOT folder IN_LIST used)
        list(APPEND used ${folder})
        file(RELATIVE_PATH where ${SRC}/.. ${f})
        set(first_${folder} ${where})
      endif()
    endforeach()
  endforeach()
  foreach(folder ${used})
    if(NOT folder IN_LIST VIRELUNE_DECLARED_${layer})
      message("layer graph: src/${layer}/ includes ${folder}/ (${first_${folder}}), which virelune_layer(${layer}) "
              "does not declare: add ${folder} to its LAYERS in CMakeLists.txt")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
  foreach(folder ${VIRELUNE_DECLARED_${layer}})
    if(NOT folder IN_LIST used)
      message("layer graph: virelune_layer(${layer}) declares ${folder}, which nothing in src/${layer}/ includes: "
              "take ${folder} out of its LAYERS in CMakeLists.txt")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "layer graph: ${faults} declaration(s) differ from the includes")
endif()
list(LENGTH VIRELUNE_LAYERS count)
message("layer graph: the ${count} layers declare exactly the layers they include")
