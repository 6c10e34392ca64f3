// Basic types and result words shared by the firmware and the platform.
#pragma once

#include <cstdint>

using STATUS = int;
using BOOL = int;
using UINT = unsigned int;
using ULONG = unsigned long;
using FUNCPTR = int (*)(...);
using VOIDFUNCPTR = void (*)(...);

inline constexpr STATUS OK = 0;
inline constexpr STATUS ERROR = -1;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Timeouts in ticks.
inline constexpr int WAIT_FOREVER = -1;
inline constexpr int NO_WAIT = 0;

// An integer wide enough for a pointer: the target is 32-bit, so this is one word.
using os_arg_t = intptr_t;

// Error numbers placed in errno by the kernel.
inline constexpr int S_objLib_OBJ_ID_ERROR = 0x3D0001;
inline constexpr int S_objLib_OBJ_UNAVAILABLE = 0x3D0002;
inline constexpr int S_objLib_OBJ_DELETED = 0x3D0003;
inline constexpr int S_objLib_OBJ_TIMEOUT = 0x3D0004;
inline constexpr int S_taskLib_NAME_NOT_FOUND = 0x30065;
inline constexpr int S_taskLib_ILLEGAL_PRIORITY = 0x30068;
inline constexpr int S_msgQLib_INVALID_MSG_LENGTH = 0x410001;
inline constexpr int S_msgQLib_INVALID_QUEUE_TYPE = 0x410004;
inline constexpr int S_intLib_NOT_ISR_CALLABLE = 0x430001;
inline constexpr int S_memLib_NOT_ENOUGH_MEMORY = 0x110001;
