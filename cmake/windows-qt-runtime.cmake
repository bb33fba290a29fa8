# What the window needs beside it on Windows: Qt's libraries, the windows
# platform plugin (and the offscreen one, for the tests), the style plugin,
# Qt's Chinese translations, qt.conf and MinGW's runtime libraries, which
# Qt's libraries link. Copied into the build folder, where the programs
# and tests run, and listed in CONVERT_QT_RUNTIME for the installer, as
# pairs of source file and folder relative to the program's.
set(CONVERT_QT_RUNTIME "")
foreach(module Core Gui Widgets)
  list(APPEND CONVERT_QT_RUNTIME "$<TARGET_FILE:Qt6::${module}>" ".")
endforeach()
list(APPEND CONVERT_QT_RUNTIME
     "$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>" "platforms"
     "$<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>" "styles"
     "${QT6_INSTALL_PREFIX}/translations/qtbase_zh_CN.qm" "translations"
     "${CMAKE_SOURCE_DIR}/packaging/windows/qt.conf" ".")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "MinGW's ${dll} was not found (${CMAKE_CXX_COMPILER} -print-file-name)")
  endif()
  list(APPEND CONVERT_QT_RUNTIME "${found}" ".")
endforeach()

# Only the tests need this (and Qt's test library, which gui_tests copies).
set(CONVERT_QT_TEST_RUNTIME "$<TARGET_FILE:Qt6::QOffscreenIntegrationPlugin>" "platforms")

set(copies "")
set(all ${CONVERT_QT_RUNTIME} ${CONVERT_QT_TEST_RUNTIME})
list(LENGTH all count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET all ${i} file)
  list(GET all ${j} folder)
  list(APPEND copies COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/${folder}
       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${CMAKE_BINARY_DIR}/${folder}/)
endforeach()
add_custom_target(qt_runtime ALL ${copies} VERBATIM)
add_dependencies(convert qt_runtime)
