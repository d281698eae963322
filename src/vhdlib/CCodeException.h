// The exception object of the disk-image library: raised by value, caught by reference. `Message` is the text
// the operation runner shows to the operator; the context (file, offset, call) goes to the log where raised.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class CCodeException : public std::exception {
public:
    // The error kinds; the messages name them.
    enum Kind : std::int32_t {
        CreateFileError = 1,
        ReadFileError = 2,
        WriteFileError = 3,
        IncorrectStateError = 4,
        InvalidArgumentsError = 5,
        IncorrectImageError = 6,
        InvalidPasswordError = 9,
        RestoreFailedError = 103025,
        MergeSourceOpenError = 103026,
        MergeTargetCreateError = 103063,
        TargetOpenError = 103075,
    };

    static constexpr std::size_t kMaxMessageLength = 259;

    CCodeException() = default;
    // `message` is cut to kMaxMessageLength characters.
    CCodeException(std::int32_t code, std::uint32_t lastError, std::string sourceFile, std::int32_t line,
                   std::string message);

    const char* what() const noexcept override { return Message.c_str(); }

    std::int32_t Code = 0;
    std::uint32_t LastError = 0;
    std::string SourceFile;
    std::int32_t Line = 0;
    std::string Message;
};

// Raises CCodeException with a printf-formatted message; `file` and `line` name the raising statement.
[[noreturn]] void RaiseCodeException(std::int32_t code, std::uint32_t lastError, const char* file, int line,
                                     const char* format, ...) __attribute__((format(printf, 5, 6)));

// Raises from the calling statement. Messages that end in "_LINE_ %d" are given __LINE__ as their argument.
#define RAISE_CODE_EXCEPTION(code, lastError, format, ...) \
    RaiseCodeException(code, lastError, __FILE__, __LINE__, format __VA_OPT__(, ) __VA_ARGS__)
