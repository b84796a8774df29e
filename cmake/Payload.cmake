# The installer's payload: a folder packed into a 7z archive by tools/pack-payload.py (LZMA2 with a
# 16 MiB dictionary, BCJ2 for executables, bounded solid blocks, a fixed packer thread count) and
# stored with its first two bytes exchanged, embedded
# as a resource of type "_7Z".
find_program(QEL_7ZZ 7zz REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# qel_pack_payload(TARGET name OUTPUT file SOURCE_DIR folder [ARCHIVE file] [SOLID size]
#                  [DICTIONARY size]
#                  [DEPENDS files-or-targets...])
# Packs `folder` into `file` at build time; the custom target `name` stands for it. The files of a
# folder in the source tree are tracked; a folder made at build time is tracked through DEPENDS.
# ARCHIVE also keeps the archive in its true byte order.
function(qel_pack_payload)
  cmake_parse_arguments(ARG "" "TARGET;OUTPUT;SOURCE_DIR;ARCHIVE;SOLID;DICTIONARY" "DEPENDS" ${ARGN})
  if(NOT ARG_SOLID)
    set(ARG_SOLID 64m)
  endif()
  if(NOT ARG_DICTIONARY)
    set(ARG_DICTIONARY 16m)
  endif()
  set(extra "")
  set(outputs ${ARG_OUTPUT})
  if(ARG_ARCHIVE)
    list(APPEND extra --archive ${ARG_ARCHIVE})
    list(APPEND outputs ${ARG_ARCHIVE})
  endif()
  set(tracked "")
  cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${ARG_SOURCE_DIR}" NORMALIZE generated)
  if(EXISTS "${ARG_SOURCE_DIR}" AND NOT generated)
    file(GLOB_RECURSE tracked CONFIGURE_DEPENDS "${ARG_SOURCE_DIR}/*")
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/pack-payload.py
            --source ${ARG_SOURCE_DIR} --output ${ARG_OUTPUT} --solid ${ARG_SOLID}
            --dictionary ${ARG_DICTIONARY} --7zz ${QEL_7ZZ} ${extra}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/pack-payload.py ${tracked} ${ARG_DEPENDS}
    COMMENT "Packing payload ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} DEPENDS ${outputs})
endfunction()

# qel_embed_resource(TARGET executable NAME name-or-id TYPE type FILE file [DEPENDS targets...])
# Adds a resource to the executable. All resources given this way go into one generated .rc file:
# the linker does not sort the entries of several resource objects, and the loader's lookup of a
# name or type then misses them. A target that has a .rc of its own (the installer) gets the payload
# as a line of that file instead: "APP.7Z _7Z <file>".
function(qel_embed_resource)
  cmake_parse_arguments(ARG "" "TARGET;NAME;TYPE;FILE" "DEPENDS" ${ARGN})
  get_target_property(lines ${ARG_TARGET} QEL_RESOURCE_LINES)
  if(NOT lines)
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_resources.rc)
    file(GENERATE OUTPUT ${rc}
      CONTENT "$<JOIN:$<TARGET_PROPERTY:${ARG_TARGET},QEL_RESOURCE_LINES>,\n>\n")
    target_sources(${ARG_TARGET} PRIVATE ${rc})
    set_target_properties(${ARG_TARGET} PROPERTIES QEL_RESOURCE_RC ${rc})
  endif()
  set_property(TARGET ${ARG_TARGET} APPEND PROPERTY QEL_RESOURCE_LINES "${ARG_NAME} ${ARG_TYPE} \"${ARG_FILE}\"")
  get_target_property(rc ${ARG_TARGET} QEL_RESOURCE_RC)
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${ARG_FILE})
  if(ARG_DEPENDS)
    add_dependencies(${ARG_TARGET} ${ARG_DEPENDS})
  endif()
endfunction()

# qel_embed_payload(TARGET executable PAYLOAD file PAYLOAD_TARGET name [RESOURCE name-or-id])
# Embeds the payload file in the executable as type "_7Z", by default under the name "APP.7Z".
function(qel_embed_payload)
  cmake_parse_arguments(ARG "" "TARGET;PAYLOAD;PAYLOAD_TARGET;RESOURCE" "" ${ARGN})
  if(NOT ARG_RESOURCE)
    set(ARG_RESOURCE APP.7Z)
  endif()
  qel_embed_resource(TARGET ${ARG_TARGET} NAME ${ARG_RESOURCE} TYPE _7Z FILE ${ARG_PAYLOAD}
    DEPENDS ${ARG_PAYLOAD_TARGET})
endfunction()

# qel_product_payload(TARGET name FOLDER dir OUTPUT file [FILES src[=name]...] [TREES dir...]
#                     [NEED_BYTES n] [CORRUPT] [DEPENDS targets...])
# Assembles a product folder (tools/assemble-payload.py: sorted inputs, fixed file times, size
# checked against NEED_BYTES) and packs it into `file`; the custom target `name` stands for it.
# CORRUPT damages the packed data afterwards (test builds of a broken payload).
function(qel_product_payload)
  cmake_parse_arguments(ARG "CORRUPT" "TARGET;FOLDER;OUTPUT;NEED_BYTES" "FILES;TREES;DEPENDS" ${ARGN})
  set(arguments --output ${ARG_FOLDER})
  set(inputs "")
  foreach(spec IN LISTS ARG_FILES)
    list(APPEND arguments --file ${spec})
    string(REGEX REPLACE "=.*$" "" source "${spec}")
    list(APPEND inputs ${source})
  endforeach()
  foreach(tree IN LISTS ARG_TREES)
    list(APPEND arguments --tree ${tree})
    # A folder of the source tree is tracked file by file; one made at build time through DEPENDS.
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${tree}" NORMALIZE generated)
    if(NOT generated)
      file(GLOB_RECURSE tree_files CONFIGURE_DEPENDS "${tree}/*")
      list(APPEND inputs ${tree_files})
    endif()
  endforeach()
  if(ARG_NEED_BYTES)
    list(APPEND arguments --need-bytes ${ARG_NEED_BYTES})
  endif()
  set(stamp ${ARG_FOLDER}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/assemble-payload.py ${arguments}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/assemble-payload.py ${inputs} ${ARG_DEPENDS}
    COMMENT "Assembling product folder ${ARG_FOLDER}"
    VERBATIM)
  set(post "")
  if(ARG_CORRUPT)
    set(post COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/assemble-payload.py --corrupt ${ARG_OUTPUT})
  endif()
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/pack-payload.py
            --source ${ARG_FOLDER} --output ${ARG_OUTPUT} --solid 64m --7zz ${QEL_7ZZ}
    ${post}
    DEPENDS ${stamp} ${CMAKE_SOURCE_DIR}/tools/pack-payload.py
    COMMENT "Packing payload ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} DEPENDS ${ARG_OUTPUT})
endfunction()
