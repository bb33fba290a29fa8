# Lays out what the installer installs, in STAGE: the programs under
# their installed names, stripped; the window's Qt runtime beside it; the
# manual as HTML. Run by the installer target:
#   cmake -DSTAGE=... -DBUILD_DIR=... -DSOURCE_DIR=... -DSTRIP=... -DPYTHON=...
#         -DQT_RUNTIME="file|folder|file|folder..." -P stage.cmake
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/bin ${STAGE}/docs)

function(stage_program from to)
  file(COPY_FILE ${from} ${to})
  execute_process(COMMAND ${STRIP} --strip-unneeded ${to} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${to}")
  endif()
endfunction()

# The command-line programs in a folder of their own, which the optional
# PATH entry names: no Qt library comes with them into every program's
# search path.
stage_program(${BUILD_DIR}/convert-batch.exe ${STAGE}/bin/tillex-convert-batch.exe)
stage_program(${BUILD_DIR}/convert-demo-gen.exe ${STAGE}/bin/tillex-convert-demo-gen.exe)
stage_program(${BUILD_DIR}/libtsqlext.dll ${STAGE}/libtsqlext.dll)
if(EXISTS ${BUILD_DIR}/convert.exe)
  stage_program(${BUILD_DIR}/convert.exe ${STAGE}/tillex-convert.exe)
  string(REPLACE "|" ";" runtime "${QT_RUNTIME}")
  list(LENGTH runtime count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET runtime ${i} from)
    list(GET runtime ${j} folder)
    file(MAKE_DIRECTORY ${STAGE}/${folder})
    get_filename_component(name ${from} NAME)
    # Qt's own files come stripped from its build; MinGW's are stripped here.
    if(name MATCHES "\\.dll$")
      stage_program(${from} ${STAGE}/${folder}/${name})
    else()
      file(COPY_FILE ${from} ${STAGE}/${folder}/${name})
    endif()
  endforeach()
endif()

execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/packaging/windows/manual.py ${SOURCE_DIR}
                        ${STAGE}/docs RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the manual could not be made (python3-markdown)")
endif()

# The installer's and the uninstaller's lists of the staged files, so that
# the uninstaller removes exactly what was installed and nothing a user
# put beside it.
file(GLOB_RECURSE staged RELATIVE ${STAGE} ${STAGE}/*)
list(SORT staged)
set(install "")
set(uninstall "")
set(folders "")
foreach(rel ${staged})
  string(REPLACE "/" "\\" win ${rel})
  get_filename_component(dir ${rel} DIRECTORY)
  string(REPLACE "/" "\\" windir "${dir}")
  string(APPEND install "SetOutPath \"$INSTDIR\\${windir}\"\nFile \"${STAGE}/${rel}\"\n")
  string(APPEND uninstall "Delete \"$INSTDIR\\${win}\"\n")
  if(dir)
    list(APPEND folders ${windir})
  endif()
endforeach()
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)  # inner folders first
foreach(dir ${folders})
  string(APPEND uninstall "RMDir \"$INSTDIR\\${dir}\"\n")
endforeach()
file(WRITE ${STAGE}-install.nsh "${install}SetOutPath \"$INSTDIR\"\n")
file(WRITE ${STAGE}-uninstall.nsh "${uninstall}")
