// Where resurgo-cli sends the library's own console lines: its standard output may carry data (vhd-cat -o -) and
// its stderr carries the progress line, so running figures ("\r%d MB/second") are dropped, the progress line
// shows them, and notices go to stderr as lines of their own, never inside the progress line.
#pragma once

void SendLibraryConsoleLinesToStderr();
