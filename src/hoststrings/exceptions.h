// Raising host exceptions, the translation of native exceptions into host exceptions, and
// the string builder behind that boundary. They stand together because each needs the other:
// a raise builds its message, and a failing build raises.
#pragma once

#include <cstdint>

#include "frame/host_types.h"

// A new host string that the caller releases, or 0 (BuildUnicodeString's rules). No native
// exception leaves it: one that arises inside becomes a host exception.
HostString REALBuildUnicodeString(const void* data, std::int64_t count, TextEncoding encoding) noexcept;

// Raising returns to the caller: the host raises the exception once the member routine has
// returned. A host call that fails or throws on the way counts as one that made nothing, and
// everything made is still released.

// Creates className (or, failing that, "RuntimeException"), sets Message and ErrorNumber,
// hands it to the host and releases it. Raises nothing when neither class can be made.
void RaiseNamedException(const char* className, HostString message, std::int32_t errorNumber) noexcept;
// The same with a UTF-8 message text (null or empty: no message) and ErrorNumber 0.
void RaiseExceptionText(const char* className, const char* text) noexcept;
void RaiseRuntimeException(const char* text) noexcept;     // as a "RuntimeException"
void RaiseOutOfBoundsException(const char* text) noexcept; // as an "OutOfBoundsException"

// Called from a catch (...) of the string builder's boundary: writes the line of the
// exception being handled (when gDebug is set) and raises its host exception. A failure
// while a translation is already running is swallowed rather than translated again, so each
// failure is translated at most once.
void TranslateCurrentException() noexcept;
