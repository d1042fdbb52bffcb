/*
 * Decides whether a path lies in a folder, what name a moved file gets, whether it changed since
 * it was read, which folders a move may touch and what the toast says. Nothing is kept between
 * calls: each answer comes from the arguments and, for the path and disk checks, from the file
 * system at that moment. diskState() takes the snapshot that hasChanged() compares with the date
 * and size noted at reading.
 */
#include "QuillmereApp/Model/FileActionRules.h"

#include "QXCore/FilePath.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace qxapp::actions {

namespace {

// Changes only A to Z, so the bytes of accented UTF-8 letters pass through untouched.
std::string lowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

// The text after the last "." of a name that does not start with its only dot.
std::string extensionOf(const std::string& name) {
    return qx::filepath::extension(name);
}

}  // namespace

bool isInside(const std::string& path, const std::string& folder) {
    return qx::filepath::isWithin(qx::filepath::resolved(path), qx::filepath::resolved(folder));
}

// For "/in/scan.PDF", "Bolletta" becomes "Bolletta.pdf", "Bolletta.Pdf" stays as it is and "v1.2"
// becomes "v1.2.pdf", since "2" is not the file's extension.
std::string nameKeepingExtension(const std::string& name, const std::string& filePath) {
    const std::string fileExtension = lowerAscii(extensionOf(fs::path(filePath).filename().string()));
    if (fileExtension.empty()) return name;
    if (lowerAscii(extensionOf(name)) == fileExtension) return name;
    return name + "." + fileExtension;
}

std::optional<DiskState> diskState(const std::string& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return std::nullopt;
    auto written = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    DiskState state;
    state.modified = std::chrono::file_clock::to_sys(written);
    if (fs::is_regular_file(status)) {
        auto size = fs::file_size(path, ec);
        // A failed size read counts as 0; folders keep the default 0.
        state.size = ec ? 0 : int64_t(size);
    }
    return state;
}

bool hasChanged(const DiskState& now, qx::Instant readDate, int64_t readSize) {
    // The sign tells the direction, so hasChanged() takes the absolute value: 1.5 seconds earlier
    // counts as changed, 0.9 does not.
    const double seconds = std::chrono::duration<double>(now.modified - readDate).count();
    return std::fabs(seconds) > changedDateTolerance || now.size != readSize;
}

QString movedTitle(int count) {
    if (count == 1) return QStringLiteral("1 file sistemato");
    return QString::number(count) + QStringLiteral(" file sistemati");
}

QString automaticDetail(const std::vector<std::string>& watchedFolders, const QString& time) {
    QStringList parts;
    for (const auto& folder : watchedFolders) {
        // Trailing slashes go first, since filename() of "/home/u/Download/" is empty.
        std::string trimmed = folder;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        parts << QString::fromStdString(fs::path(trimmed).filename().string());
    }
    parts << time;
    return parts.join(QStringLiteral(", "));
}

std::vector<std::string> allowedRoots(bool practiceMode, const std::string& practiceFolder,
                                      const std::string& organizedRoot,
                                      const std::vector<std::string>& watchedFolders) {
    if (practiceMode) return {practiceFolder};
    std::vector<std::string> roots;
    auto add = [&roots](const std::string& root) {
        if (root.empty()) return;
        // Works on the text alone: "/a/b/../c/" becomes "/a/c/" and then "/a/c", so both spellings
        // count as one root. Symbolic links stay unresolved here.
        std::string standard = fs::path(root).lexically_normal().string();
        while (standard.size() > 1 && standard.back() == '/') standard.pop_back();
        if (std::find(roots.begin(), roots.end(), standard) == roots.end()) roots.push_back(standard);
    };
    add(organizedRoot);
    for (const auto& folder : watchedFolders) add(folder);
    return roots;
}

}  // namespace qxapp::actions
