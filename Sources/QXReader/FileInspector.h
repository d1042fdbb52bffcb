// Reads one file on the device, without any model, into an Inspection: the kind it guesses,
// its text, a small image and the hidden facts from the file system and the file's metadata.
//
//   qx::FileInspector reader(4000, 768, true);       // the pipeline's limits
//   auto inspection = reader.inspect("/home/me/Scaricati/fattura.pdf");
//   if (!inspection) skip(inspection.error());       // the file vanished or cannot be stat'ed
//
// Dispatch by content type: images (thumbnail, pixel size, camera, capture date, GPS town or
// a town named in the folders, text recognition on screenshots), PDFs (text of the first
// three pages; the first page's picture and text recognition when it has almost no text),
// text and source files (first 64 KiB), HTML (tags stripped), RTF, DOCX, ODT and DOC. Every
// failure after the stat degrades to an empty part of the result; nothing is logged.
//
// A FileInspector is a small value; inspect() is const, blocking and thread-safe, so one
// instance may serve several threads.
#pragma once

#include "QXCore/Error.h"
#include "QXCore/Vocabulary.h"
#include "QXReader/ContentType.h"
#include "QXReader/Inspection.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

struct FileInspector {
    int64_t maxTextLength = 4000;  // characters kept; PDF reading stops past it
    int64_t maxImageSide = 768;    // longest side of thumbnails and page renderings
    bool recognizeText = true;     // text recognition on screenshots and near-empty PDFs

    FileInspector() = default;
    FileInspector(int64_t maxText, int64_t maxSide, bool recognize)
        : maxTextLength(maxText), maxImageSide(maxSide), recognizeText(recognize) {}

    // Fails only when the file cannot be stat'ed (it vanished, or access is denied), with the
    // system's error text and errno as code.
    Result<Inspection> inspect(const std::filesystem::path& path) const;
    // The same for a file already open for reading (the reader helper process gets the
    // descriptor, not the name); `path` only names it. The descriptor stays open.
    Result<Inspection> inspectDescriptor(int fd, const std::filesystem::path& path) const;
    // What an unreadable file gives: the facts from the file system and the name, the kind its
    // type suggests, no text and no image. Reads no content.
    Result<Inspection> withoutContent(int fd, const std::filesystem::path& path) const;

    // Linux has no cloud placeholders: a file's content is always on the disk.
    static bool isOnlineOnly(const std::filesystem::path& path);
    // Host of the first http(s) address among "user.xdg.origin.url" and
    // "user.xdg.referrer.url", without a leading "www.".
    static std::optional<std::string> downloadedFrom(const std::filesystem::path& path);
    // From the open file's attributes (`fd` < 0: the path's).
    static std::optional<std::string> downloadedFrom(const std::filesystem::path& path, int fd);
    // A name that reaches exactly the file open on `fd` (for libraries that take only names).
    static std::string openedFilePath(int fd);
    // True when the open file's first bytes are all zero or it holds no data at all: a
    // pre-allocated download, read as unreadable without handing it to any library.
    static bool startsEmpty(int fd);
    // Host of the first entry that begins with "http", without "www."; nothing when that
    // entry has no host.
    static std::optional<std::string> hostOfFirstWebAddress(const std::vector<std::string>& entries);
    // EXIF "yyyy:MM:dd HH:mm:ss" in the given IANA time zone (empty: the process's own).
    static std::optional<Instant> exifDate(std::string_view text, std::string_view timeZoneId = {});
    static FileKind guessImageKind(std::string_view name, bool hasCamera, ContentType type);
    // The first `bytes` bytes as UTF-8, invalid sequences replaced by U+FFFD; nothing when the
    // file cannot be read or is empty.
    static std::optional<std::string> head(const std::filesystem::path& path, size_t bytes);
    // HTML to plain text: script and style elements and every tag become a space, six
    // entities are decoded, white-space runs shrink to one space; not trimmed.
    static std::string stripTags(std::string_view html);

    // NUL characters removed, then cut to maxTextLength characters.
    std::string clip(std::string_view text) const;

private:
    // fstat, then inspectOpened.
    Result<Inspection> inspectByDescriptor(int fd, const std::filesystem::path& path, bool readContent) const;
    // `st` describes the file open on `fd` (or, when fd is -1, the one `path` names).
    Result<Inspection> inspectOpened(int fd, const std::filesystem::path& path, const struct stat& st,
                                     bool readContent) const;
    std::optional<std::string> readText(const std::string& source, const std::filesystem::path& path, ContentType type,
                                        uint64_t size) const;
    std::string recognizeImageFile(int fd, const Inspection& partial) const;
};

}  // namespace qx
