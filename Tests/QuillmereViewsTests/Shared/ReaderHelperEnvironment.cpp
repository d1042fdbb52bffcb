// The views draw pictures in the reader helper program; the test binary is not beside it, so
// it is named before any test runs (and before the views' helper pool first starts).
#include <cstdlib>

namespace {

#ifdef QX_READER_HELPER
const bool named = ::setenv("QUILLMERE_READER", QX_READER_HELPER, 0) == 0;
#endif

}  // namespace
