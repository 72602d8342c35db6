# Run by the install rules (CPack's staging): each program and library is
# installed stripped, its debug data kept in ORV_SYMBOLS_DIR as NAME.debug,
# and the stripped file names that .debug file (ORV_OBJCOPY,
# ORV_SYMBOLS_DIR and ORV_BINARY_FILES are set before).
file(MAKE_DIRECTORY "${ORV_SYMBOLS_DIR}")
foreach(built IN LISTS ORV_BINARY_FILES)
  get_filename_component(name "${built}" NAME)
  set(staged "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${name}")
  set(symbols "${ORV_SYMBOLS_DIR}/${name}.debug")
  execute_process(COMMAND "${ORV_OBJCOPY}" --only-keep-debug "${built}" "${symbols}"
                  RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    execute_process(COMMAND "${ORV_OBJCOPY}" --strip-all "--add-gnu-debuglink=${symbols}"
                            "${staged}" RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "stripping ${name} failed")
  endif()
endforeach()
