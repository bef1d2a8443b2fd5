// Defaults of the sanitizer runtime for every program of a sanitizer build. The objects that live until
// the process ends by design (the controller, the singletons, Qt's own) are not leaks worth reporting.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

extern "C" const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
