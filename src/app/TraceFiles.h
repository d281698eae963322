// The three append-mode trace files. They are opened during static initialisation, before start-up changes the
// working directory, so their names are relative to the directory the program was started from. A file that
// cannot be opened leaves its stream failed: writes to it are silently lost.
#pragma once

#include <fstream>

std::ofstream& InjectionTrace();  // "Injectionlogfile.txt": each driver-injection command
std::ofstream& ProgressTrace();   // "Progressfile.txt": per-volume injection progress
std::ofstream& XmlParserTrace();  // "XmlParser.txt": what the parser took from the server's answers
