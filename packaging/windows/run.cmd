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

rem zandrel asks for the folder of the sources and the destination folder; the answers
rem come from a file here, each on a line of its own.
>answers.txt echo src
>>answers.txt echo out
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
