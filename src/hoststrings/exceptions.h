// Raising host exceptions, and the translation of native exceptions into host exceptions.
#pragma once

#include <cstdint>

#include "frame/records.h"

// Creates className (or, failing that, "RuntimeException"), sets Message and ErrorNumber,
// hands it to the host and releases it. Raises nothing when neither class can be made.
void RaiseNamedException(const char* className, HostString message, std::int32_t errorNumber);
// The same with a UTF-8 message text (null: no message) and ErrorNumber 0.
void RaiseExceptionText(const char* className, const char* text);
void RaiseRuntimeException(const char* text);
void RaiseOutOfBoundsException(const char* text);

// Called from a catch (...) of the string builder's boundary: writes the line of the
// exception being handled (when gDebug is set) and raises its host exception. A failure
// while a translation is already running is swallowed rather than translated again.
void TranslateCurrentException() noexcept;
