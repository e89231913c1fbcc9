#include <CoreServices/FileRename.h>

#include <CoreServices/GlobalUtils.h>
#include <CoreServices/Logger.h>

#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{
const char* const kSource = "HostPlatform/CoreServices/FileRename";

void LogFailure(int line, const wxString& from, const wxString& to, const std::string& reason)
{
    SetLevelAndGetLogger(SeverityError, kSource, "FileRename::RenameWithoutReplacing", line)
        << "cannot rename " << from.utf8_string() << " to " << to.utf8_string() << ": " << reason;
}

#ifdef _WIN32
FileRename::Result DoRename(const wxString& from, const wxString& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the new name is taken.
    if (MoveFileExW(GlobalUtils::ToFileSystemPath(from).c_str(), GlobalUtils::ToFileSystemPath(to).c_str(),
                    MOVEFILE_WRITE_THROUGH))
    {
        return FileRename::Result::Renamed;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
    {
        return FileRename::Result::TargetExists;
    }
    LogFailure(__LINE__, from, to, "error " + std::to_string(static_cast<unsigned long>(error)));
    return FileRename::Result::Failed;
}
#else
std::string ErrorText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

// A hard link under the new name fails with EEXIST when the name is taken;
// once it stands, the old name is removed.
FileRename::Result LinkThenUnlink(const std::string& from, const std::string& to, const wxString& fromText,
                                  const wxString& toText)
{
    if (link(from.c_str(), to.c_str()) != 0)
    {
        const int error = errno;
        if (error == EEXIST)
        {
            return FileRename::Result::TargetExists;
        }
        LogFailure(__LINE__, fromText, toText, ErrorText(error));
        return FileRename::Result::Failed;
    }
    if (unlink(from.c_str()) != 0)
    {
        // The file has its new name all the same; the old one stays beside it.
        LogFailure(__LINE__, fromText, toText, std::string("the old name stays: ") + ErrorText(errno));
    }
    return FileRename::Result::Renamed;
}

#if defined(__linux__) && defined(RENAME_NOREPLACE)
// Whether renameat2 failed because the kernel or the file system does not
// offer RENAME_NOREPLACE, rather than because of the files themselves.
bool NoReplaceIsUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}
#endif

FileRename::Result DoRename(const wxString& fromText, const wxString& toText)
{
    const std::string from = GlobalUtils::ToFileSystemPath(fromText).string();
    const std::string to = GlobalUtils::ToFileSystemPath(toText).string();
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    {
        return FileRename::Result::Renamed;
    }
    const int error = errno;
    if (error == EEXIST)
    {
        return FileRename::Result::TargetExists;
    }
    if (!NoReplaceIsUnsupported(error))
    {
        LogFailure(__LINE__, fromText, toText, ErrorText(error));
        return FileRename::Result::Failed;
    }
#endif
    return LinkThenUnlink(from, to, fromText, toText);
}
#endif
} // namespace

namespace FileRename
{
Result RenameWithoutReplacing(const wxString& from, const wxString& to)
{
    return DoRename(from, to);
}
} // namespace FileRename
