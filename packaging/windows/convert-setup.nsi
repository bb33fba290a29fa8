; The Windows installer: the window with its Qt runtime, the batch command
; and the demo generator (in bin\, which an optional PATH entry names), the
; T-SQL extension and the manual as HTML into Program Files; Start-menu
; entries for the window, the manual and the uninstaller; an uninstaller
; that takes away exactly what was installed. Built by CMake's installer
; target from the folder that packaging/windows/stage.cmake lays out:
;   makensis -DVERSION=x.y.z -DSTAGE=... -DWINDOW=0|1 -DOUT_FILE=...
; Silent: /S; /PATH adds the PATH entry in a silent installation.
; A 64-bit installer for the 64-bit programs.
Target amd64-unicode

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"
!include "WordFunc.nsh"
!include "x64.nsh"

!define PRODUCT "tillex-convert"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define SETTINGS_KEY "HKEY_LOCAL_MACHINE\Software\Vantor\tillex\8.0"
!define MENU "$SMPROGRAMS\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\Vantor\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "Vantor"
VIAddVersionKey "LegalCopyright" "Vantor"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "!${PRODUCT}" SecMain
  SectionIn RO
  SetShellVarContext all
  !include "${STAGE}-install.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "${MENU}"
!if ${WINDOW} == 1
  CreateShortcut "${MENU}\${PRODUCT}.lnk" "$INSTDIR\tillex-convert.exe" "" \
    "$INSTDIR\tillex-convert.exe" 0
!endif
  CreateShortcut "${MENU}\${PRODUCT} documentation.lnk" "$INSTDIR\docs\index.html"
  CreateShortcut "${MENU}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Vantor"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
!if ${WINDOW} == 1
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tillex-convert.exe"
!endif
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Off unless chosen: a new folder on every program's search path is the
; administrator's decision.
Section /o "Add the batch command to PATH" SecPath
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  ${WordFind} "$0" "$INSTDIR\bin" "E+1{" $1
  IfErrors 0 path_done
  StrCmp $0 "" 0 +3
  StrCpy $0 "$INSTDIR\bin"
  Goto +2
  StrCpy $0 "$0;$INSTDIR\bin"
  WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0"
  ; Remembered, so that the uninstaller takes out only its own entry.
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
path_done:
SectionEnd

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs a 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PATH" $1
  IfErrors +2
  SectionSetFlags ${SecPath} ${SF_SELECTED}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd


Section "Uninstall"
  SetShellVarContext all
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 == 1
    ReadRegStr $1 HKLM "${ENVIRONMENT_KEY}" "Path"
    ${un.WordReplace} "$1" ";$INSTDIR\bin" "" "+" $1
    ${un.WordReplace} "$1" "$INSTDIR\bin;" "" "+" $1
    ${un.WordReplace} "$1" "$INSTDIR\bin" "" "+" $1
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$1"
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
  ${EndIf}

  !include "${STAGE}-uninstall.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$PROGRAMFILES64\Vantor"
!if ${WINDOW} == 1
  Delete "${MENU}\${PRODUCT}.lnk"
!endif
  Delete "${MENU}\${PRODUCT} documentation.lnk"
  Delete "${MENU}\Uninstall ${PRODUCT}.lnk"
  RMDir "${MENU}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; The settings key belongs to the product that the tool converts into,
  ; and the run logs are the record of what was converted: both stay.
  DetailPrint "Kept: the settings in ${SETTINGS_KEY} and the run logs in %LOCALAPPDATA%\convert."
  DetailPrint "保留：${SETTINGS_KEY} 中的设置和 %LOCALAPPDATA%\convert 中的运行日志。"
  ; This program runs from a copy of itself in a temporary folder, which it
  ; cannot delete while it runs: a hidden command prompt deletes the folder
  ; once the copy has ended, trying again until then (a hidden program has
  ; no console to wait on, so it does not wait between tries).
  ; It starts in the temporary folder's parent: a folder that is some
  ; program's working folder cannot be deleted.
  StrCmp "$EXEDIR" "$INSTDIR" +3
  SetOutPath "$TEMP"
  Exec '"$SYSDIR\cmd.exe" /c for /l %i in (1,1,100000) do @(rmdir /s /q "$EXEDIR" 2>nul & if not exist "$EXEDIR" exit)'
  IfSilent +2
  MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} has been removed. Kept: the settings in ${SETTINGS_KEY} and the run logs in %LOCALAPPDATA%\convert.$\r$\n$\r$\n${PRODUCT} 已卸载。保留：${SETTINGS_KEY} 中的设置和 %LOCALAPPDATA%\convert 中的运行日志。"
SectionEnd
