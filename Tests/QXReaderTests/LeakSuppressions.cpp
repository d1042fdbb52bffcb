// One-time caches that system libraries keep for the whole process and never free: the
// font configuration loaded when poppler and pango first draw text, tesseract's shared cache
// of dictionaries, and the HEIC encoder's tables used by the fixtures. They are not leaks of
// ours; LeakSanitizer reads this list.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libx265.so\n"
           "leak:tesseract::DawgLoader\n";
}
