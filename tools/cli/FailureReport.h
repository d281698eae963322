// How resurgo-cli reports a failed library operation: the file or device it concerns and the system's reason
// first, then the library's own text, so the operator sees at once what to look at.
#pragma once

#include <string>

class CCodeException;

// "<concerned>: <system reason>: <library text>"; the reason is left out when the library recorded none.
std::string FailureText(const std::string& concerned, const CCodeException& e);

// The file of the chain starting at `image` that a failed open concerns: the first one that cannot be read (a
// missing parent, a file without permission), else `image` itself.
std::string ChainFileConcerned(const std::string& image);

// The file a failure of an operation that reads `image` and writes `output` concerns: the chain for a fault of
// the image (reading it, its format, its password), else the output.
std::string FileConcerned(const CCodeException& e, const std::string& image, const std::string& output);

// Prints FailureText on standard error; the exit status 1.
int ReportFailure(const std::string& concerned, const CCodeException& e);
