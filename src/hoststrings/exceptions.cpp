#include "hoststrings/exceptions.h"

#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/report.h"
#include "hoststrings/unicode_string.h"

namespace {

// Set while a native exception is being turned into a host exception. The module runs on the
// host's thread only, so one flag serves.
bool gTranslating = false;

class TranslationScope {
public:
    TranslationScope() { gTranslating = true; }
    ~TranslationScope() { gTranslating = false; }
    TranslationScope(const TranslationScope&) = delete;
    TranslationScope& operator=(const TranslationScope&) = delete;
};

// A host call that throws counts as one that made nothing: nothing native reaches the host
// from a raise, and whatever was made is still released.
HostObject NewInstance(const char* className) noexcept
{
    try {
        return PluginNewInstance(className);
    } catch (...) {
        return nullptr;
    }
}

template <typename Call>
void Attempt(Call call) noexcept
{
    try {
        call();
    } catch (...) {
    }
}

// Rethrows the exception being handled and gives it to the first handler of its kind.
void TranslateRethrown()
{
    // The lines' texts are the host's, odd spacing and trailing ": " included: keep them exactly.
    try {
        throw;
    } catch (const std::bad_alloc& e) {
        if (gDebug)
            DebugLogText("C++ Out Of Memory Exception", e.what());
        RaiseExceptionText("OutOfMemoryException", "Failed to allocate memory.");
    } catch (const std::range_error& e) {
        if (gDebug)
            DebugLogText("C++ Out of Bounds Exception", e.what());
        RaiseOutOfBoundsException(e.what());
    } catch (const std::out_of_range& e) {
        if (gDebug)
            DebugLogText("C++ Out of Range Exception: ", e.what());
        RaiseOutOfBoundsException(e.what());
    } catch (const std::overflow_error& e) {
        if (gDebug)
            DebugLogText("C++ Overflow Exception: ", e.what());
        RaiseOutOfBoundsException(e.what());
    } catch (const std::underflow_error& e) {
        if (gDebug)
            DebugLogText("C++ Underflow Exception: ", e.what());
        RaiseOutOfBoundsException(e.what());
    } catch (const std::logic_error& e) {
        if (gDebug)
            DebugLogText("C++ Logic Error Exception: ", e.what());
        RaiseRuntimeException(e.what());
    } catch (const std::runtime_error& e) {
        if (gDebug)
            DebugLogText("C++ Runtime Exception: ", e.what());
        RaiseRuntimeException(e.what());
    } catch (const std::bad_cast& e) {
        if (gDebug)
            DebugLogText("C++ Illegal Cast Exception: ", e.what());
        RaiseExceptionText("IllegalCastException", e.what());
    } catch (const std::exception& e) {
        if (gDebug)
            DebugLogTypeText("C++ Exception: ", typeid(e).name(), e.what());
        RaiseRuntimeException(e.what());
    } catch (...) {
        if (gDebug)
            DebugLog("Unnamed C++ Exception.");
        RaiseExceptionText("RuntimeException", "Sorry, but there was an unnamed C++ Exception.");
    }
}

} // namespace

void RaiseNamedException(const char* className, HostString message, std::int32_t errorNumber) noexcept
{
    HostObject instance = NewInstance(className);
    if (instance == nullptr)
        instance = NewInstance("RuntimeException");
    if (instance == nullptr)
        return;
    // The setters' answers do not matter: a property that was not set keeps what a new
    // instance holds.
    Attempt([&] { REALSetPropValueString(instance, "Message", message); });
    Attempt([&] { REALSetPropValueInteger(instance, "ErrorNumber", errorNumber); });
    Attempt([&] { RuntimeRaiseException(instance); });
    Attempt([&] { REALUnlockObject(instance); });
}

void RaiseExceptionText(const char* className, const char* text) noexcept
{
    HostString message = nullptr;
    if (text != nullptr)
        message = REALBuildUnicodeString(text, static_cast<std::int64_t>(std::strlen(text)), kEncodingUTF8);
    RaiseNamedException(className, message, 0);
    if (message != nullptr)
        Attempt([&] { REALUnlockString(message); });
}

void RaiseRuntimeException(const char* text) noexcept
{
    RaiseExceptionText("RuntimeException", text);
}

void RaiseOutOfBoundsException(const char* text) noexcept
{
    RaiseExceptionText("OutOfBoundsException", text);
}

HostString REALBuildUnicodeString(const void* data, std::int64_t count, TextEncoding encoding) noexcept
{
    try {
        return BuildUnicodeString(data, count, encoding);
    } catch (...) {
        TranslateCurrentException();
    }
    return nullptr;
}

void TranslateCurrentException() noexcept
{
    // A failure while a handler builds its own message is not translated again: that
    // builder gives 0 and the handler raises its exception without a message. Otherwise a
    // host whose string functions always throw would recurse without end.
    if (gTranslating)
        return;
    TranslationScope scope;
    try {
        TranslateRethrown();
    } catch (...) {
        // Every raise above already swallows its own failures; should anything else get
        // here, giving up quietly is the one thing that cannot fail in turn.
    }
}
