#include "app/TraceFiles.h"

std::ofstream& InjectionTrace() {
    static std::ofstream trace("Injectionlogfile.txt", std::ios::app);
    return trace;
}

std::ofstream& ProgressTrace() {
    static std::ofstream trace("Progressfile.txt", std::ios::app);
    return trace;
}

std::ofstream& XmlParserTrace() {
    static std::ofstream trace("XmlParser.txt", std::ios::app);
    return trace;
}

namespace {

// Opens the three files while the process initialises its statics, before start-up changes the working
// directory; the accessors above keep a stream usable from any other static initialiser too.
const bool traceFilesOpened = (InjectionTrace(), ProgressTrace(), XmlParserTrace(), true);

}  // namespace
