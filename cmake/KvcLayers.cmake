# The layers of the project, bottom first, and the two checks that keep them:
# a library links only libraries of lower layers (so the link graph has no
# cycle), and the files of a folder include no header that lives only in a
# folder above it. Usable at configure time and from a script (cmake -P).
#
#   0  simdata      the model data record and the integer type
#   1  numerics     the solver library;  plotdata  the result stream
#   2  runtime      the simulation runtime;  plotdata/commands  plot commands
#   3  interactive  the interactive road, which runs the runtime's solver
#
# The programs (runtime/main.cpp with a model module) sit above all of them
# and link the runtime and the interactive road.

set(KVC_LIBRARY_LAYERS
  kvc_simdata 0
  kvc_numerics 1 kvc_plotdata 1 kvc_plotstream 1
  kvc_runtime 2 kvc_plotcmd 2
  kvc_interactive 3)

set(KVC_FOLDER_LAYERS simdata 0 numerics 1 plotdata 1 runtime 2 interactive 3)

# The files exempt from the include check: the program entry is compiled per
# program, not into the runtime library, and picks the interactive road.
set(KVC_LAYER_INCLUDE_EXEMPT runtime/main.cpp)

# kvc_layer_lookup(<out> <name> <pairs...>): the layer of name in a list of
# name/layer pairs, or "" when it has none.
function(kvc_layer_lookup OUT NAME)
  set(pairs ${ARGN})
  list(FIND pairs "${NAME}" at)
  set(result "")
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET pairs ${at} result)
  endif()
  set(${OUT} "${result}" PARENT_SCOPE)
endfunction()

# kvc_layer_names(<out> <pairs...>): the names of a list of name/layer pairs.
function(kvc_layer_names OUT)
  set(names "")
  set(pairs ${ARGN})
  list(LENGTH pairs n)
  foreach(i RANGE 0 ${n} 2)
    if(i LESS n)
      list(GET pairs ${i} name)
      list(APPEND names ${name})
    endif()
  endforeach()
  set(${OUT} "${names}" PARENT_SCOPE)
endfunction()

# kvc_fail_on_violations(<title> <messages...>): stops with the title and one
# message a line when there is any message.
function(kvc_fail_on_violations TITLE)
  list(LENGTH ARGN n)
  if(n GREATER 0)
    string(REPLACE ";" "\n  " text "${ARGN}")
    message(FATAL_ERROR "${TITLE}:\n  ${text}")
  endif()
endfunction()

# kvc_link_violations(<out> <from>:<to>...): one message for each link of a
# layered library to a library of the same or a higher layer, or to a project
# library (kvc_*) that has no layer.
function(kvc_link_violations OUT)
  set(found "")
  foreach(edge ${ARGN})
    string(REPLACE ":" ";" ends "${edge}")
    list(GET ends 0 from)
    list(GET ends 1 to)
    kvc_layer_lookup(lf ${from} ${KVC_LIBRARY_LAYERS})
    kvc_layer_lookup(lt ${to} ${KVC_LIBRARY_LAYERS})
    if(lf STREQUAL "")
      continue()
    endif()
    if(lt STREQUAL "")
      if(to MATCHES "^kvc_")
        list(APPEND found "${from} links ${to}, which has no layer in KVC_LIBRARY_LAYERS")
      endif()
    elseif(NOT lt LESS lf)
      list(APPEND found "${from} (layer ${lf}) links ${to} (layer ${lt}): only lower layers may be linked")
    endif()
  endforeach()
  set(${OUT} "${found}" PARENT_SCOPE)
endfunction()

# kvc_check_link_layers(): configure-time check of the libraries' link
# interfaces as declared; a violation stops the configuration.
function(kvc_check_link_layers)
  set(edges "")
  kvc_layer_names(libraries ${KVC_LIBRARY_LAYERS})
  foreach(lib ${libraries})
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(type ${lib} TYPE)
    set(deps "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${lib} LINK_LIBRARIES)
      if(direct)
        list(APPEND deps ${direct})
      endif()
    endif()
    get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND deps ${iface})
    endif()
    foreach(dep ${deps})
      # A static library's private links appear as $<LINK_ONLY:name>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      list(APPEND edges "${lib}:${dep}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES edges)
  kvc_link_violations(found ${edges})
  kvc_fail_on_violations("The libraries' layers are broken" ${found})
endfunction()

# kvc_include_violations(<out> <root>): one message for each #include "name"
# in a file under a layered folder of root whose header exists only in
# folders of higher layers.
function(kvc_include_violations OUT ROOT)
  # The lowest layer each header name is found in.
  kvc_layer_names(folders ${KVC_FOLDER_LAYERS})
  foreach(folder ${folders})
    kvc_layer_lookup(layer ${folder} ${KVC_FOLDER_LAYERS})
    file(GLOB_RECURSE headers "${ROOT}/${folder}/*.h")
    foreach(h ${headers})
      get_filename_component(name "${h}" NAME)
      string(MAKE_C_IDENTIFIER "${name}" key)
      if(NOT DEFINED lowest_${key} OR layer LESS lowest_${key})
        set(lowest_${key} ${layer})
      endif()
    endforeach()
  endforeach()

  set(found "")
  foreach(folder ${folders})
    kvc_layer_lookup(layer ${folder} ${KVC_FOLDER_LAYERS})
    file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.c"
      "${ROOT}/${folder}/*.cpp")
    foreach(f ${files})
      file(RELATIVE_PATH rel "${ROOT}" "${f}")
      if(rel IN_LIST KVC_LAYER_INCLUDE_EXEMPT)
        continue()
      endif()
      file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line ${lines})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
        get_filename_component(name "${included}" NAME)
        string(MAKE_C_IDENTIFIER "${name}" key)
        if(DEFINED lowest_${key} AND lowest_${key} GREATER layer)
          list(APPEND found "${rel} (layer ${layer}) includes ${included}, found only in a higher layer (${lowest_${key}})")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${OUT} "${found}" PARENT_SCOPE)
endfunction()
