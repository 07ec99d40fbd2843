# Layers and the programs that use them.
#
# Each folder under src/ is one layer: a library built from every .cpp in it,
# declared with virelune_layer(<name> LAYERS <the layers it includes>
# PACKAGES <imported targets it uses itself>). A layer compiles against a view
# of src/ (symbolic links under <build>/layers/<name>/) that holds its own
# folder, the layers it declares, and what their headers include in turn; so
# an include of anything else fails to build. The layer_graph test
# (cmake/CheckLayers.cmake) holds each declaration to the includes it stands
# for: a layer included but not declared, or declared but never included,
# fails it with a line naming both.
#
# Programs, tests, benchmarks and fuzz targets link what they include:
# virelune_link_used() follows a program's includes (through the tests'
# support headers and a suite's own headers) and links the layers named, each
# with the layers below it. Nothing is linked whole and no static initializer
# registers anything: a program that needs every script class includes
# "bindings/all_bindings.h" and calls bindings::InstallAll().

set(VIRELUNE_LAYER_VIEWS ${CMAKE_BINARY_DIR}/layers)
set_property(GLOBAL PROPERTY VIRELUNE_LAYERS "")

# The top folders that `files` name in their includes ("engine/log.h":
# engine), and the files they include by a bare name ("fixture.h"), each once.
function(virelune_included out_folders out_local)
  set(folders)
  set(local)
  foreach(f ${ARGN})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" path "${line}")
      if(path MATCHES "^([a-z0-9_]+)/")
        list(APPEND folders ${CMAKE_MATCH_1})
      elseif(path MATCHES "^[^/]+$")
        list(APPEND local ${path})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(REMOVE_DUPLICATES local)
  set(${out_folders} ${folders} PARENT_SCOPE)
  set(${out_local} ${local} PARENT_SCOPE)
endfunction()

function(virelune_layer name)
  cmake_parse_arguments(ARG "" "" "LAYERS;PACKAGES" ${ARGN})
  get_property(layers GLOBAL PROPERTY VIRELUNE_LAYERS)
  foreach(dep ${ARG_LAYERS})
    if(NOT dep IN_LIST layers)
      message(FATAL_ERROR "layer ${name} uses ${dep}, which is not declared before it")
    endif()
  endforeach()

  # What the layer's headers include is seen by whoever includes them.
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${VIRELUNE_SRC}/${name}/*.h)
  virelune_included(header_folders unused ${headers})
  set(exports)
  foreach(folder ${header_folders})
    if(folder IN_LIST layers AND NOT folder STREQUAL name)
      get_property(more GLOBAL PROPERTY VIRELUNE_EXPORTS_${folder})
      list(APPEND exports ${folder} ${more})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES exports)
  set_property(GLOBAL PROPERTY VIRELUNE_EXPORTS_${name} ${exports})

  set(visible ${name} ${ARG_LAYERS})
  set(below ${name})
  foreach(dep ${ARG_LAYERS})
    get_property(more GLOBAL PROPERTY VIRELUNE_EXPORTS_${dep})
    get_property(under GLOBAL PROPERTY VIRELUNE_BELOW_${dep})
    list(APPEND visible ${more})
    list(APPEND below ${under})
  endforeach()
  list(REMOVE_DUPLICATES visible)
  list(REMOVE_DUPLICATES below)
  set_property(GLOBAL PROPERTY VIRELUNE_BELOW_${name} ${below})
  set_property(GLOBAL PROPERTY VIRELUNE_DECLARED_${name} ${ARG_LAYERS})

  set(view ${VIRELUNE_LAYER_VIEWS}/${name})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(folder ${visible})
    file(CREATE_LINK ${VIRELUNE_SRC}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()

  set(deps)
  foreach(dep ${ARG_LAYERS})
    list(APPEND deps virelune_${dep})
  endforeach()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${VIRELUNE_SRC}/${name}/*.cpp)
  if(srcs)
    add_library(virelune_${name} STATIC ${srcs})
    target_include_directories(virelune_${name} PRIVATE ${view})
    # Linking passes down (a static library needs the ones below it);
    # includes do not: they come from the view alone.
    target_link_libraries(virelune_${name} PUBLIC ${deps} ${ARG_PACKAGES})
    # Coverage in the libraries too, so the fuzzers are guided by the parsers
    # they feed. Not in files that write tasks: clang 14 cannot compile some
    # coroutines with coverage instrumentation.
    if(VIRELUNE_FUZZ)
      foreach(src ${srcs})
        file(STRINGS ${src} coroutine REGEX "co_await|co_return")
        if(NOT coroutine)
          set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
        endif()
      endforeach()
    endif()
  else()
    add_library(virelune_${name} INTERFACE)
    target_link_libraries(virelune_${name} INTERFACE ${deps} ${ARG_PACKAGES})
  endif()
  set_property(GLOBAL APPEND PROPERTY VIRELUNE_LAYERS ${name})
endfunction()

# The layers `files` use, following their includes: a layer's headers are
# that layer; a header found under one of `roots` (a suite's own, the tests'
# support, the benchmarks' harness) is read in turn, and so is the .cpp
# beside it when `pieces_out` collects such sources. Sets `layers_out`.
function(virelune_used layers_out pieces_out)
  cmake_parse_arguments(ARG "" "" "FILES;ROOTS" ${ARGN})
  get_property(layers GLOBAL PROPERTY VIRELUNE_LAYERS)
  set(queue ${ARG_FILES})
  set(seen)
  set(used)
  set(pieces)
  while(queue)
    list(POP_FRONT queue file)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${file})
    get_filename_component(dir ${file} DIRECTORY)
    virelune_included(folders local ${file})
    foreach(folder ${folders})
      if(folder IN_LIST layers)
        list(APPEND used ${folder})
      endif()
    endforeach()
    # The headers the file reaches outside src/: "support/x.h", "harness/x.h",
    # "network/loopback_peer.h" (a suite's own), "fixture.h" (beside it).
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" path "${line}")
      set(found)
      if(EXISTS ${dir}/${path} AND NOT IS_DIRECTORY ${dir}/${path})
        set(found ${dir}/${path})
      else()
        foreach(root ${ARG_ROOTS})
          if(NOT found AND EXISTS ${root}/${path} AND NOT IS_DIRECTORY ${root}/${path})
            set(found ${root}/${path})
          endif()
        endforeach()
      endif()
      if(found)
        list(APPEND queue ${found})
        string(REGEX REPLACE "\\.h$" ".cpp" beside ${found})
        if(NOT beside STREQUAL found AND EXISTS ${beside})
          list(APPEND pieces ${beside})
          list(APPEND queue ${beside})
        endif()
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES used)
  list(REMOVE_DUPLICATES pieces)
  set(${layers_out} ${used} PARENT_SCOPE)
  set(${pieces_out} ${pieces} PARENT_SCOPE)
endfunction()

# The layers `layers` stand on, themselves included.
function(virelune_below out)
  set(all)
  foreach(l ${ARGN})
    get_property(under GLOBAL PROPERTY VIRELUNE_BELOW_${l})
    list(APPEND all ${under})
  endforeach()
  list(REMOVE_DUPLICATES all)
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# The declared graph, written once every layer is declared, for the
# layer_graph test (cmake/CheckLayers.cmake).
function(virelune_write_layer_graph)
  get_property(layers GLOBAL PROPERTY VIRELUNE_LAYERS)
  set(text "set(VIRELUNE_LAYERS ${layers})\n")
  foreach(layer ${layers})
    get_property(declared GLOBAL PROPERTY VIRELUNE_DECLARED_${layer})
    string(APPEND text "set(VIRELUNE_DECLARED_${layer} ${declared})\n")
  endforeach()
  file(WRITE ${VIRELUNE_LAYER_VIEWS}/graph.cmake "${text}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL virelune_write_layer_graph)
