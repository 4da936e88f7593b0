// Raising host exceptions, and the translation of native exceptions into host exceptions.
#pragma once

#include <cstdint>

#include "frame/records.h"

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
