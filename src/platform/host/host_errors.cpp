/*
 * Sorts errno values into the program's fatal errors with one switch, reading only its arguments,
 * so the caller passes errno before another call can change it.
 */
#include "platform/host/host_errors.h"

#include <cerrno>

namespace dupsnoop::platform::host {

FatalError fatalErrorFromErrno(int error, bool missingIsPath) {
  switch (error) {
    case ENOENT: return missingIsPath ? FatalError::PathNotFound : FatalError::FileNotFound;
    // A component used as a directory is not one, so missingIsPath makes no difference here.
    case ENOTDIR: return FatalError::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return FatalError::PermissionDenied;
    case EISDIR: return FatalError::PathFileAccessError;
    case EMFILE:
    case ENFILE: return FatalError::TooManyFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FatalError::DiskFull;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
    case ELOOP: return FatalError::BadFileName;
    case ENOMEM: return FatalError::OutOfMemory;
    // Everything unlisted lands here, EIO and even 0 included: no result means "no error", so call
    // this only after a failure.
    default: return FatalError::DeviceIoError;
  }
}

}  // namespace dupsnoop::platform::host
