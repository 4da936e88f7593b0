// The limit the module's start-up is measured against: a module built like the product whose
// one export does nothing. Loading it and calling the export is what any module costs.

extern "C" __attribute__((visibility("default"))) void REALPluginMain(void* resolver)
{
    (void)resolver;
}
