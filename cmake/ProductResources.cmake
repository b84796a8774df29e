include_guard(GLOBAL)
# qel_product_resources(TARGET t FILE_NAME QMZaVo.exe DESCRIPTION text LEVEL asInvoker|requireAdministrator)
# The product icon, a manifest and the version resource (3.2.1.12) of one product executable.
set(QEL_PRODUCT_ICON ${CMAKE_BINARY_DIR}/product/product.ico)
add_custom_command(OUTPUT ${QEL_PRODUCT_ICON}
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/make-icon.py ${QEL_PRODUCT_ICON}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-icon.py)
add_custom_target(qel_product_icon DEPENDS ${QEL_PRODUCT_ICON})

function(qel_product_resources)
  cmake_parse_arguments(ARG "" "TARGET;FILE_NAME;DESCRIPTION;LEVEL" "" ${ARGN})
  set(QEL_MANIFEST_NAME ${ARG_TARGET})
  set(QEL_MANIFEST_DESCRIPTION "${ARG_DESCRIPTION}")
  set(QEL_MANIFEST_LEVEL ${ARG_LEVEL})
  set(QEL_PRODUCT_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/product/product.manifest.in ${QEL_PRODUCT_MANIFEST} @ONLY)
  set(QEL_PRODUCT_DESCRIPTION "${ARG_DESCRIPTION}")
  set(QEL_PRODUCT_FILE_NAME ${ARG_FILE_NAME})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/product/product.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${QEL_PRODUCT_ICON};${QEL_PRODUCT_MANIFEST}")
  target_sources(${ARG_TARGET} PRIVATE ${rc})
  add_dependencies(${ARG_TARGET} qel_product_icon)
endfunction()
