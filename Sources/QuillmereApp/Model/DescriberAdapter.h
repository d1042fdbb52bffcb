// The vision-language describer behind the pipeline's FileDescriber interface.
#pragma once

#include "QuillmereApp/Model/FileServices.h"

#include <memory>

namespace qxapp {

// Loads nothing until the first file.
std::shared_ptr<FileDescriber> makeFileDescriber();

}  // namespace qxapp
