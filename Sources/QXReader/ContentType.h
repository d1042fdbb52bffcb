// The content type of a file, the way the reader dispatches on it: the extension's type from
// the engine's one table (QXCore/FileTypes.h), else, when the extension names no type (or there
// is none), the first bytes when they are a PDF, an image or RTF, else generic data. Pure and
// thread-safe.
#pragma once

#include "QXCore/FileTypes.h"

#include <filesystem>
#include <string_view>

namespace qx {

// By magic number only; data when the bytes say nothing.
ContentType contentTypeForBytes(std::string_view head);
// The extension's type, else the type of the first bytes of the file open on `fd`, read from
// its start whatever its offset.
ContentType contentTypeOfOpened(int fd, const std::filesystem::path& name);

}  // namespace qx
