# Each library publishes an include root of its own: a folder in the build tree
# holding one link, named after the library's include prefix, to its sources.
# Headers are included as "prefix/path.hpp", and a target sees only the
# prefixes of itself and of the libraries it links, so the one-way rule between
# trees is kept by the build, not by discipline.
function(morv_include_root target prefix source_folder)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${source_folder} ${root}/${prefix} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
