@ECHO OFF
REM CONVERT.BAT: looks a distance up in TABLE.TXT.
IF "%1"=="" GOTO USAGE
FIND " %1 km " TABLE.TXT
GOTO END
:USAGE
ECHO Usage: CONVERT kilometres
ECHO Example: CONVERT 42
ECHO The table lists the distances from 1 to 400 kilometres in miles and
ECHO nautical miles. See HELP\HELP.TXT for more.
:END
