/*
 * Builds the library's exception, cutting its message to kMaxMessageLength characters, and raises
 * it from a printf-style format with the base name of the raising file.
 */
#include "vhdlib/CCodeException.h"

#include <cstdarg>
#include <cstdio>

#include "logging/LoggingFacade.h"

CCodeException::CCodeException(std::int32_t code, std::uint32_t lastError, std::string sourceFile, std::int32_t line,
                               std::string message)
    : Code(code), LastError(lastError), SourceFile(std::move(sourceFile)), Line(line), Message(std::move(message)) {
    if (Message.size() > kMaxMessageLength) {
        Message.resize(kMaxMessageLength);
    }
}

void RaiseCodeException(std::int32_t code, std::uint32_t lastError, const char* file, int line, const char* format,
                        ...) {
    // One byte more than the limit leaves room for the terminator; vsnprintf cuts longer text to
    // fit.
    char text[CCodeException::kMaxMessageLength + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw CCodeException(code, lastError, std::string(resurgo::logging::SourceBaseName(file)), line, text);
}
