// PDFs written by hand, byte for byte, for the reader's tests and benchmarks: no PDF library
// is needed to make them, and a hostile or unusual structure is as easy to write as a normal one.
//
//   auto pdf = qxtest::pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", ...});  // objects from 1
//   auto scan = qxtest::pdfStream("/Type /XObject /Subtype /Image ...", pixels);
//   auto page = qxtest::onePagePdf("BT /F1 12 Tf (Ciao) Tj ET");            // no resources
//
// Header-only, so that the benchmarks include it as well as the test programs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qxtest {

// A PDF of the given objects, numbered from 1 with the catalogue first, with a correct
// cross-reference table. `trailerExtra` goes into the trailer after /Size and /Root.
inline std::string pdfOf(const std::vector<std::string>& objects, const std::string& trailerExtra = "") {
    // The comment of high bytes marks the file as binary for tools that guess.
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailerExtra +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A stream object: `dictionary`'s entries with the right /Length, then `data` unfiltered.
inline std::string pdfStream(const std::string& dictionary, const std::string& data) {
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// One A4 page whose content stream is `content`, with no fonts or images to draw with.
inline std::string onePagePdf(const std::string& content) {
    return pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>", pdfStream("", content)});
}

}  // namespace qxtest
