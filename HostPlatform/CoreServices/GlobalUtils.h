#pragma once

/// @file
/// User data directories, UUIDs and file system paths.

#include <CoreServices/CoreServicesExport.h>

#include <wx/string.h>

#include <filesystem>

/// Helpers of the host platform, callable from any thread.
namespace GlobalUtils
{
/// The directory called name inside the user's data directory, created if
/// missing. The user's data directory is the one wxStandardPaths gives for the
/// running application, or the directory named by the environment variable
/// DORVAN_USER_DATA_DIR when that is set (hosts and tests relocate it so).
/// @param name the sub-directory's name.
/// @return the directory's path; the reference stays valid until the
///         process ends.
CORESERVICES_EXPORT const wxString& GetUserDataSubDir(const wxString& name);

/// @return a new random (version 4) UUID in its canonical text form, lower
///         case, 36 characters: xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx.
CORESERVICES_EXPORT wxString GetUUID();

/// The path as the file system APIs want it: wide characters on Windows,
/// the file name encoding elsewhere. Never passes through an ANSI code page.
/// @param path the path.
/// @return the same path for std::filesystem and the standard streams.
CORESERVICES_EXPORT std::filesystem::path ToFileSystemPath(const wxString& path);
} // namespace GlobalUtils
