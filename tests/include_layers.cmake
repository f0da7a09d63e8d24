# The include graph of src/ runs one way: a file includes only headers of its
# own folder and of the folders below it, in the order of kLayers (lowest
# first). A folder missing from the order fails as well.
#   cmake -DKV_SRC=<src folder> -P include_layers.cmake
set(kLayers base drive image flash ops app)

file(GLOB_RECURSE files RELATIVE ${KV_SRC} ${KV_SRC}/*.h ${KV_SRC}/*.cpp)
set(faults "")
foreach(f ${files})
  string(REGEX MATCH "^[^/]+" from "${f}")
  list(FIND kLayers "${from}" fromLevel)
  if(fromLevel EQUAL -1)
    list(APPEND faults "${f}: folder ${from} has no place in the layer order")
    continue()
  endif()
  file(STRINGS ${KV_SRC}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"]*\"([^\"/]+)/.*" "\\1" to "${line}")
    list(FIND kLayers "${to}" toLevel)
    if(toLevel EQUAL -1 OR toLevel GREATER fromLevel)
      list(APPEND faults "${f}: ${line} (${from} must not include ${to})")
    endif()
  endforeach()
endforeach()

if(faults)
  string(REPLACE ";" "\n  " text "${faults}")
  message(FATAL_ERROR "includes that run up the layers:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "${count} files of src/ include only their own and lower layers")
