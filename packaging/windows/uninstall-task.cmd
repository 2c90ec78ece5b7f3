@echo off
rem Removes the scheduled task "fiskarium" that install-task.cmd registered. The task
rem definition fiskarium-task.xml beside this file is left as it is.
rem
rem This file is kept in UTF-8 in the source tree; the package holds it in code page
rem 866 with CRLF line ends, the form cmd reads.
setlocal DisableDelayedExpansion
set "_fisk_cp="
for /f "tokens=2 delims=:." %%c in ('chcp') do set "_fisk_cp=%%c"
if defined _fisk_cp set "_fisk_cp=%_fisk_cp: =%"
chcp 866 >nul 2>&1

if not "%~1"=="" (
  echo Использование: uninstall-task.cmd
  echo Удаляет задание "fiskarium" из планировщика заданий.
  set "_fisk_rc=2"
  if "%~1"=="/?" set "_fisk_rc=0"
  goto :finish
)

schtasks /delete /tn fiskarium /f
if errorlevel 1 (
  echo Ошибка: задание "fiskarium" не удалено ^(его нет или не хватает прав^).
  set "_fisk_rc=1"
  goto :finish
)
echo Задание "fiskarium" удалено.
set "_fisk_rc=0"

:finish
if defined _fisk_cp chcp %_fisk_cp% >nul 2>&1
exit /b %_fisk_rc%
