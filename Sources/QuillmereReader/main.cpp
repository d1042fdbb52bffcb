// quillmere-reader: the helper process in which the app reads pictures and PDFs (see
// QXReader/ReaderPool.h). Started by the app only.
#include "QXReader/ReaderPool.h"

int main(int argc, char** argv) {
    return qx::runReaderHelper(argc, argv);
}
