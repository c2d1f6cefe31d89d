; The installer's own steps beyond CPack's NSIS script, which includes this file: the optional
; start with Windows, and what goes with the program when it is removed. The user's settings
; (HKCU\Software\PaneloraServer) are never touched, so a newer version installed over an older
; one and a program removed and installed again find them as they were.
!include "FileFunc.nsh"

!define PANELORA_RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define PANELORA_RUN_VALUE "PaneloraServer"

; The finish page's second check box, off unless ticked.
!define MUI_FINISHPAGE_SHOWREADME ""
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Start with Windows"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION PaneloraEnableAutostart

; The value the program's own "Start with Windows" writes: its path in quotes, for the user who
; installs.
Function PaneloraEnableAutostart
  WriteRegStr HKCU "${PANELORA_RUN_KEY}" "${PANELORA_RUN_VALUE}" '"$INSTDIR\panelora-server.exe"'
FunctionEnd

; A silent installation (/S) has no finish page: /AUTOSTART on its command line asks for the same.
Function PaneloraAfterInstall
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AUTOSTART" $R1
  IfErrors +2
    Call PaneloraEnableAutostart
FunctionEnd

; The Run value goes when it starts this installation, and so does the firewall script the
; program may have written beside itself.
Function un.PaneloraBeforeUninstall
  ReadRegStr $R0 HKCU "${PANELORA_RUN_KEY}" "${PANELORA_RUN_VALUE}"
  StrCmp $R0 '"$INSTDIR\panelora-server.exe"' 0 +2
    DeleteRegValue HKCU "${PANELORA_RUN_KEY}" "${PANELORA_RUN_VALUE}"
  Delete "$INSTDIR\setup_firewall.bat"
FunctionEnd
