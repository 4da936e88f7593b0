// The limit of start-up and of a member call: a part built like the product whose one export
// does nothing. Loading it and calling its export is what any part costs; calling the export
// through an address is what any call into another library costs.
#if defined(_WIN32)
#define ZRQ_EMPTY_EXPORT extern "C" __declspec(dllexport)
#else
#define ZRQ_EMPTY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

ZRQ_EMPTY_EXPORT void REALPluginMain(void* resolver)
{
    (void)resolver;
}
