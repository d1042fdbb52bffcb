// Leak reports that are not ours, for the whole view test program. Fontconfig keeps the
// patterns of fonts registered with QFontDatabase::addApplicationFont for the life of the
// process and never frees them; the sanitizer would otherwise fail every test that draws
// with the brand font.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
