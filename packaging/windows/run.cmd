@echo off
rem The worked example: patches the sources in src\ into out\ with zandrel.dat, then shows
rem with fc what changed in each file. Runs from any folder; uses the zandrel.exe of the
rem folder above this one, or else the one on PATH.
setlocal
cd /d "%~dp0"
set "zandrel=%~dp0..\zandrel.exe"
if not exist "%zandrel%" set "zandrel=zandrel.exe"

rem zandrel creates no folders: out\ and out\lib must be there.
if exist out rmdir /s /q out
mkdir out\lib
if not exist out\lib\ goto unwritable

rem zandrel asks for the folder of the sources and the destination folder; the answers
rem come from a file here, each on a line of its own. (cmd's || after a failed mkdir or
rem redirection is not to be relied on: what is there afterwards is what counts.)
if exist answers.txt del /f answers.txt
if exist answers.txt goto unwritable
>answers.txt echo src
>>answers.txt echo out
if not exist answers.txt goto unwritable
echo == zandrel (answers: src, out)
"%zandrel%" <answers.txt
set status=%errorlevel%
del answers.txt
echo.
if not "%status%"=="0" (
  echo run.cmd: zandrel failed with exit status %status%
  exit /b %status%
)

for %%f in (settings.ini lib\lamp.c) do (
  echo == fc src\%%f out\%%f
  fc src\%%f out\%%f
  echo.
)
exit /b 0

rem Unzipped under Program Files, or onto a read-only drive, the example cannot write here.
:unwritable
echo run.cmd: cannot write in %~dp0
echo The example must lie in a folder that you may write to, not under Program Files:
echo copy the folder example to one of your own and run run.cmd there.
exit /b 1
