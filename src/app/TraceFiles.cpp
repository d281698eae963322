/*
 * Each stream is a function-local static, opened in append mode at its first call and shared by
 * every later call.
 */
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
