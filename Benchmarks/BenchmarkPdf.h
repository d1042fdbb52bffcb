// Small PDFs written by hand for the reading benchmarks: the same bytes in every run.
#pragma once

#include "Support/HandWrittenPdf.h"

#include <random>
#include <string>
#include <vector>

namespace qxbench {

inline const char* kInvoiceWords[] = {"fattura",   "importo",   "scadenza", "cliente", "servizio", "periodo", "totale",
                                      "pagamento", "contratto", "energia",  "consumi", "euro",     "marzo",   "codice"};

// `pages` A4 pages of 55 lines of invoice words in Helvetica; the same seed gives the same file.
inline std::string invoiceTextPdf(int pages, int seed) {
    std::mt19937 random(seed);
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (int p = 0; p < pages; ++p) {
        const int page = 4 + 2 * p;
        kids += std::to_string(page) + " 0 R ";
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents " +
            std::to_string(page + 1) + " 0 R >>");
        std::string body = "BT /F1 10 Tf 50 800 Td 12 TL\n";
        for (int line = 0; line < 55; ++line) {
            body += "(";
            for (int w = 0; w < 12; ++w) body += std::string(kInvoiceWords[random() % 14]) + " ";
            body += ") Tj T*\n";
        }
        objects.push_back(qxtest::pdfStream("", body + "ET"));
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return qxtest::pdfOf(objects);
}

}  // namespace qxbench
