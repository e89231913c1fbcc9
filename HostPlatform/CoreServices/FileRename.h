#pragma once

#include <CoreServices/CoreServicesExport.h>

#include <wx/string.h>

namespace FileRename
{
/// What RenameWithoutReplacing did.
enum class Result
{
    /// The file now has the new name; the old name is gone.
    Renamed,
    /// A file (or anything else) already has the new name: it is left as it
    /// was, and so is the file to rename.
    TargetExists,
    /// The rename failed for another reason (logged); nothing was changed.
    Failed
};

/// Gives the file at from the name to, in the same directory or another one on
/// the same file system, as one atomic step that never replaces anything
/// already called to: unlike a check followed by a rename, no other process can
/// slip a file in between. On Linux this is renameat2 with RENAME_NOREPLACE,
/// or, where the file system does not offer that, a hard link to the new name
/// followed by the removal of the old one; on Windows MoveFileExW without
/// MOVEFILE_REPLACE_EXISTING.
CORESERVICES_EXPORT Result RenameWithoutReplacing(const wxString& from, const wxString& to);
} // namespace FileRename
