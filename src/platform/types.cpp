/*
 * Turns a failure into its fixed text, a view of a string literal, so callers may keep it without
 * owning it.
 */
#include "platform/types.h"

namespace dupsnoop {

std::string_view fatalMessage(FatalError error) {
  switch (error) {
    case FatalError::FileNotFound: return "File not found";
    case FatalError::PathNotFound: return "Path not found";
    case FatalError::PermissionDenied: return "Permission denied";
    case FatalError::PathFileAccessError: return "Path/File access error";
    case FatalError::TooManyFiles: return "Too many files";
    case FatalError::DiskFull: return "Disk full";
    case FatalError::DeviceIoError: return "Device I/O error";
    case FatalError::BadFileName: return "Bad file name";
    case FatalError::SubscriptOutOfRange: return "Subscript out of range";
    case FatalError::OutOfMemory: return "Out of memory";
  }
  // Reached only by a value outside the enumerators, such as a cast can give.
  return "Device I/O error";
}

}  // namespace dupsnoop
