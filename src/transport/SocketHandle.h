#pragma once

// A socket of the operating system: a file descriptor. INVALID_SOCKET stands for the absence of a socket.
using SocketHandle = int;
inline constexpr SocketHandle INVALID_SOCKET = -1;
