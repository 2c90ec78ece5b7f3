@echo off
rem Registers the daily scheduled task "fiskarium" that starts fiskarium.exe from
rem this folder:
rem
rem     install-task.cmd [WORKDIR] [HH:MM]
rem
rem WORKDIR: the collector's working directory (default: this folder; "" keeps the
rem default), created when missing. HH:MM: the daily start time (default 09:00).
rem The task definition is kept beside this file as fiskarium-task.xml.
rem
rem This file is kept in UTF-8 in the source tree; the package holds it in code page
rem 866 with CRLF line ends, the form cmd reads (see "chcp 866" below).

rem The task XML is written by a second cmd started with /u (UTF-16LE output) and
rem marked by this variable; it prints the XML and nothing else.
if defined FISKARIUM_TASK_XML goto :xml_body

setlocal DisableDelayedExpansion
set "_fisk_cp="
for /f "tokens=2 delims=:." %%c in ('chcp') do set "_fisk_cp=%%c"
if defined _fisk_cp set "_fisk_cp=%_fisk_cp: =%"
chcp 866 >nul 2>&1

set "_fisk_name=%~nx0"
set "_fisk_dir=%~dp0"
set "_fisk_xml=%~dp0fiskarium-task.xml"
set "_fisk_wd=%~1"
set "_fisk_time=%~2"

if "%~1"=="/?" goto :usage
if "%~1"=="-h" goto :usage
if "%~1"=="--help" goto :usage
if not "%~3"=="" goto :usage

if "%_fisk_wd%"=="" set "_fisk_wd=%_fisk_dir%"
if "%_fisk_time%"=="" set "_fisk_time=09:00"

rem HH:MM, 00:00 to 23:59.
if not "%_fisk_time:~5%"=="" goto :bad_time
if "%_fisk_time:~4,1%"=="" goto :bad_time
if not "%_fisk_time:~2,1%"==":" goto :bad_time
set "_fisk_hhmm=%_fisk_time:~0,2%%_fisk_time:~3,2%"
for /f "delims=0123456789" %%x in ("%_fisk_hhmm%") do goto :bad_time
set /a "_fisk_h=1%_fisk_time:~0,2% - 100, _fisk_m=1%_fisk_time:~3,2% - 100"
if %_fisk_h% gtr 23 goto :bad_time
if %_fisk_m% gtr 59 goto :bad_time

set "_fisk_exe=%_fisk_dir%fiskarium.exe"
if not exist "%_fisk_exe%" (
  echo Ошибка: рядом с install-task.cmd нет fiskarium.exe ^("%_fisk_exe%"^).
  set "_fisk_rc=1"
  goto :finish
)

rem The full path of the working directory; made when missing. (Values go through
rem "for /f" rather than a plain "for": Wine's plain "for" breaks a quoted value
rem that ends in a Cyrillic letter.)
for /f "eol=< delims=" %%w in ("%_fisk_wd%") do set "_fisk_wd=%%~fw"
if "%_fisk_wd:~-1%"=="\" if not "%_fisk_wd:~-2%"==":\" set "_fisk_wd=%_fisk_wd:~0,-1%"
if exist "%_fisk_wd%\" goto :have_workdir
mkdir "%_fisk_wd%" >nul 2>&1
if exist "%_fisk_wd%\" goto :have_workdir
echo Ошибка: не удалось создать рабочую папку "%_fisk_wd%".
set "_fisk_rc=1"
goto :finish
:have_workdir

rem The values as XML text (a path may hold "&"; "<" and ">" cannot be in one).
set "_fisk_exe_xml=%_fisk_exe:&=&amp;%"
set "_fisk_wd_xml=%_fisk_wd:&=&amp;%"
set "_fisk_user=%USERDOMAIN%\%USERNAME%"
if "%USERDOMAIN%"=="" set "_fisk_user=%USERNAME%"
set "_fisk_user_xml=%_fisk_user:&=&amp;%"

rem Run whether the user is logged on or not (S4U: no password is stored). Such a
rem logon has no network credentials, so a working directory on a share gets a task
rem that runs while the user is logged on; so does an account that may not use S4U.
set "_fisk_logon=S4U"
if "%_fisk_wd:~0,2%"=="\\" set "_fisk_logon=InteractiveToken"

:register
call :write_xml
if errorlevel 1 (
  echo Ошибка: не удалось записать описание задания в "%_fisk_xml%".
  set "_fisk_rc=1"
  goto :finish
)
schtasks /create /xml "%_fisk_xml%" /tn fiskarium /f
if not errorlevel 1 goto :registered
if "%_fisk_logon%"=="S4U" (
  echo Учётная запись не может запускать задание без входа в систему: задание будет
  echo запускаться, только когда пользователь вошёл в систему.
  set "_fisk_logon=InteractiveToken"
  goto :register
)
echo Ошибка: планировщик заданий не принял задание "fiskarium" (описание: "%_fisk_xml%").
set "_fisk_rc=1"
goto :finish

:registered
echo Задание "fiskarium" зарегистрировано: ежедневно в %_fisk_time%
echo   программа:     "%_fisk_exe%"
echo   рабочая папка: "%_fisk_wd%"
echo   описание:      "%_fisk_xml%"
if "%_fisk_logon%"=="S4U" echo   запускается и тогда, когда пользователь не вошёл в систему.
if "%_fisk_logon%"=="InteractiveToken" echo   запускается, когда пользователь "%_fisk_user%" вошёл в систему.
set "_fisk_rc=0"
goto :finish

rem Writes fiskarium-task.xml: UTF-16LE with a byte-order mark. The mark is the bytes
rem FF FE, printed by "set /p" (which adds no line end) in a single-byte code page in
rem which cmd reads this line and prints it back unchanged: 437 first; if that gives
rem anything but two bytes (a "set /p" that drops the first character as white space),
rem then 1252, in which FF FE are letters. The text follows from "cmd /u".
:write_xml
chcp 437 >nul 2>&1
<nul set /p "= ■" > "%_fisk_xml%"
for %%f in ("%_fisk_xml%") do if "%%~zf"=="2" goto :bom_written
chcp 1252 >nul 2>&1
<nul set /p "= ■" > "%_fisk_xml%"
:bom_written
chcp 866 >nul 2>&1
for %%f in ("%_fisk_xml%") do if not "%%~zf"=="2" exit /b 1
rem Started by a name without a path from this folder: cmd /c takes no quoted path
rem with "&" in it the same way everywhere.
pushd "%_fisk_dir%"
set "FISKARIUM_TASK_XML=1"
cmd /d /u /c ".\%_fisk_name%" >> "%_fisk_xml%"
set "FISKARIUM_TASK_XML="
popd
exit /b 0

:xml_body
for /f "tokens=1,2 delims=:" %%h in ("%_fisk_time%") do set "_fisk_start=2025-01-01T%%h:%%i:00"
echo ^<?xml version="1.0" encoding="UTF-16"?^>
echo ^<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task"^>
echo   ^<RegistrationInfo^>
rem "Ежедневный сбор данных с ККТ Штрих-М (fiskarium)", as character references: the same text in every code page.
echo     ^<Description^>^&#1045;^&#1078;^&#1077;^&#1076;^&#1085;^&#1077;^&#1074;^&#1085;^&#1099;^&#1081; ^&#1089;^&#1073;^&#1086;^&#1088; ^&#1076;^&#1072;^&#1085;^&#1085;^&#1099;^&#1093; ^&#1089; ^&#1050;^&#1050;^&#1058; ^&#1064;^&#1090;^&#1088;^&#1080;^&#1093;-^&#1052; (fiskarium)^</Description^>
echo   ^</RegistrationInfo^>
echo   ^<Triggers^>
echo     ^<CalendarTrigger^>
echo       ^<StartBoundary^>%_fisk_start%^</StartBoundary^>
echo       ^<Enabled^>true^</Enabled^>
echo       ^<ScheduleByDay^>
echo         ^<DaysInterval^>1^</DaysInterval^>
echo       ^</ScheduleByDay^>
echo     ^</CalendarTrigger^>
echo   ^</Triggers^>
echo   ^<Principals^>
echo     ^<Principal id="Author"^>
for /f "eol=< delims=" %%u in ("%_fisk_user_xml%") do echo       ^<UserId^>%%u^</UserId^>
echo       ^<LogonType^>%_fisk_logon%^</LogonType^>
echo       ^<RunLevel^>LeastPrivilege^</RunLevel^>
echo     ^</Principal^>
echo   ^</Principals^>
echo   ^<Settings^>
echo     ^<MultipleInstancesPolicy^>IgnoreNew^</MultipleInstancesPolicy^>
echo     ^<DisallowStartIfOnBatteries^>false^</DisallowStartIfOnBatteries^>
echo     ^<StopIfGoingOnBatteries^>false^</StopIfGoingOnBatteries^>
echo     ^<StartWhenAvailable^>true^</StartWhenAvailable^>
echo     ^<AllowStartOnDemand^>true^</AllowStartOnDemand^>
echo     ^<Enabled^>true^</Enabled^>
echo     ^<ExecutionTimeLimit^>PT1H^</ExecutionTimeLimit^>
echo   ^</Settings^>
echo   ^<Actions Context="Author"^>
echo     ^<Exec^>
for /f "eol=< delims=" %%e in ("%_fisk_exe_xml%") do echo       ^<Command^>"%%e"^</Command^>
for /f "eol=< delims=" %%w in ("%_fisk_wd_xml%") do echo       ^<WorkingDirectory^>%%w^</WorkingDirectory^>
echo     ^</Exec^>
echo   ^</Actions^>
echo ^</Task^>
exit /b 0

:bad_time
echo Ошибка: время запуска должно быть в виде ЧЧ:ММ от 00:00 до 23:59, например 09:00 (получено "%_fisk_time%").
set "_fisk_rc=2"
goto :finish

:usage
echo Использование: install-task.cmd [РАБОЧАЯ_ПАПКА] [ЧЧ:ММ]
echo Регистрирует ежедневное задание "fiskarium" планировщика заданий, которое запускает
echo fiskarium.exe из этой папки. РАБОЧАЯ_ПАПКА: где программа читает connect.json и
echo service.json и пишет date\ и logs\ (по умолчанию эта папка; "" оставляет её),
echo например \\сервер\fiskarium\%%COMPUTERNAME%%. ЧЧ:ММ: время запуска (по умолчанию 09:00).
echo Описание задания сохраняется рядом в fiskarium-task.xml.
set "_fisk_rc=2"
if "%~1"=="/?" set "_fisk_rc=0"
if "%~1"=="-h" set "_fisk_rc=0"
if "%~1"=="--help" set "_fisk_rc=0"
goto :finish

:finish
if defined _fisk_cp chcp %_fisk_cp% >nul 2>&1
exit /b %_fisk_rc%
