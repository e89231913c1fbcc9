#include <DorvanServices/GenericConfig.h>

#include <CoreServices/GlobalUtils.h>
#include <CoreServices/Logger.h>

#include <boost/property_tree/json_parser.hpp>
#include <wx/datetime.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
const char* const kSource = "HostPlatform/DorvanServices/GenericConfig";

// A configuration holds a handful of keys; a file far larger than that is
// not one, and is not read into memory. The limit holds for what is read,
// whatever the file's size claims to be (a file may grow while it is read).
constexpr std::uintmax_t kMaxConfigFileSize = 4 * 1024 * 1024;
// Nor does a configuration nest objects and arrays deeper than this. The JSON
// reader of the property tree descends once per level on the stack of the
// calling thread (the host's GUI thread at start-up), so a file of a few
// hundred kilobytes of "[[[[..." would overflow it and end the host.
constexpr int kMaxConfigNesting = 64;
// An unreadable file is copied aside before a save replaces it, so that no
// one's data is lost. The copy is written block by block and stops here: a
// file larger than this is no damaged configuration, and rather than fill
// the disk it is left as it is (and not replaced).
constexpr std::uintmax_t kMaxKeptAsideCopySize = 64 * 1024 * 1024;
// Files are read and copied in blocks of this size.
constexpr std::size_t kFileBlockSize = 64 * 1024;

enum class FileRead
{
    Missing,
    // Something is there, but the type check or the open failed (no
    // permission, a loop of links, ...).
    CannotOpen,
    // A directory, FIFO, device or socket: never read.
    NotRegular,
    TooLarge,
    // Reading or passing on what was read failed midway.
    Failed,
    Read
};

const char* Describe(FileRead result)
{
    switch (result)
    {
    case FileRead::Missing:
        return "is missing";
    case FileRead::CannotOpen:
        return "exists but cannot be opened";
    case FileRead::NotRegular:
        return "is not a regular file";
    case FileRead::TooLarge:
        return "is too large to be a configuration";
    case FileRead::Failed:
        return "cannot be read or copied";
    case FileRead::Read:
        break;
    }
    return "was read";
}

// Takes the bytes read, in blocks; false stops the reading.
using BlockSink = std::function<bool(const char* data, std::size_t size)>;
// Reads up to size bytes into data: how many, 0 at the end, -1 on an error.
using BlockSource = std::function<std::ptrdiff_t(char* data, std::size_t size)>;

FileRead PumpBlocks(const BlockSource& source, std::uintmax_t limit, const BlockSink& sink)
{
    std::vector<char> block(kFileBlockSize);
    std::uintmax_t total = 0;
    for (;;)
    {
        const std::ptrdiff_t count = source(block.data(), block.size());
        if (count < 0)
        {
            return FileRead::Failed;
        }
        if (count == 0)
        {
            return FileRead::Read;
        }
        total += static_cast<std::uintmax_t>(count);
        if (total > limit)
        {
            return FileRead::TooLarge;
        }
        if (!sink(block.data(), static_cast<std::size_t>(count)))
        {
            return FileRead::Failed;
        }
    }
}

#ifdef _WIN32
// No FIFO can take a file's place on Windows' file systems, and a directory
// cannot be opened as a stream: the type check before the open suffices.
FileRead ReadOpenedFile(const std::filesystem::path& path, std::uintmax_t limit, const BlockSink& sink)
{
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open())
    {
        return FileRead::CannotOpen;
    }
    return PumpBlocks(
        [&file](char* data, std::size_t size) -> std::ptrdiff_t {
            file.read(data, static_cast<std::streamsize>(size));
            return file.bad() ? -1 : static_cast<std::ptrdiff_t>(file.gcount());
        },
        limit, sink);
}
#else
// Opened without waiting and checked again once open: a FIFO put in the
// file's place after the type check would otherwise hold open() until some
// writer came, and a device would be read.
FileRead ReadOpenedFile(const std::filesystem::path& path, std::uintmax_t limit, const BlockSink& sink)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
    {
        return errno == ENOENT ? FileRead::Missing : FileRead::CannotOpen;
    }
    struct stat status{};
    FileRead result = FileRead::NotRegular;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
    {
        result = PumpBlocks(
            [descriptor](char* data, std::size_t size) -> std::ptrdiff_t {
                for (;;)
                {
                    const ssize_t count = ::read(descriptor, data, size);
                    if (count >= 0 || errno != EINTR)
                    {
                        return count;
                    }
                }
            },
            limit, sink);
    }
    ::close(descriptor);
    return result;
}
#endif

// Passes the content of the regular file at path to sink, at most limit bytes:
// a longer file gives TooLarge. Anything but a regular file is never opened.
FileRead ReadRegularFile(const wxString& path, std::uintmax_t limit, const BlockSink& sink)
{
    const std::filesystem::path fsPath = GlobalUtils::ToFileSystemPath(path);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(fsPath, error);
    if (status.type() == std::filesystem::file_type::not_found)
    {
        return FileRead::Missing;
    }
    if (error)
    {
        return FileRead::CannotOpen;
    }
    if (status.type() != std::filesystem::file_type::regular)
    {
        return FileRead::NotRegular;
    }
    const std::uintmax_t size = std::filesystem::file_size(fsPath, error);
    if (!error && size > limit)
    {
        return FileRead::TooLarge;
    }
    return ReadOpenedFile(fsPath, limit, sink);
}

FileRead ReadWholeFile(const wxString& path, std::string& content)
{
    return ReadRegularFile(path, kMaxConfigFileSize, [&content](const char* data, std::size_t size) {
        content.append(data, size);
        return true;
    });
}

// Copies the regular file at path to copyPath, a new file, within the limit;
// on any failure the copy is removed again.
FileRead CopyRegularFile(const wxString& path, const wxString& copyPath)
{
    wxLogNull quiet;
    wxFile copy;
    // Private to its owner: the copy may hold anything.
    if (!copy.Create(copyPath, false, wxS_IRUSR | wxS_IWUSR))
    {
        return FileRead::Failed;
    }
    FileRead result = ReadRegularFile(path, kMaxKeptAsideCopySize, [&copy](const char* data, std::size_t size) {
        return copy.Write(data, size) == size;
    });
    if (!copy.Close() && result == FileRead::Read)
    {
        result = FileRead::Failed;
    }
    if (result != FileRead::Read)
    {
        wxRemoveFile(copyPath);
    }
    return result;
}

bool IsBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// A configuration file holds one JSON object. The JSON reader also accepts an
// array or a bare value, which would come back as children without names or
// as data on the root; neither is a configuration.
bool IsObject(const boost::property_tree::ptree& root)
{
    if (!root.data().empty())
    {
        return false;
    }
    for (const auto& child : root)
    {
        if (child.first.empty())
        {
            return false;
        }
    }
    return true;
}

// Whether objects and arrays in the JSON text nest deeper than the limit;
// brackets inside strings do not count.
bool NestsTooDeeply(const std::string& content)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < content.size(); ++i)
    {
        const char c = content[i];
        if (inString)
        {
            if (c == '\\')
            {
                ++i;
            }
            else if (c == '"')
            {
                inString = false;
            }
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '{' || c == '[')
        {
            if (++depth > kMaxConfigNesting)
            {
                return true;
            }
        }
        else if (c == '}' || c == ']')
        {
            --depth;
        }
    }
    return false;
}

bool ParseObject(const std::string& content, boost::property_tree::ptree& tree)
{
    try
    {
        std::istringstream stream(content);
        boost::property_tree::ptree parsed;
        boost::property_tree::read_json(stream, parsed);
        if (IsObject(parsed))
        {
            tree.swap(parsed);
            return true;
        }
    }
    catch (const std::exception&)
    {
    }
    return false;
}

// Gives the new file the permissions of the file it is to replace (before
// anything is written to it), so that a save neither opens a file that was
// private nor locks out whoever could read it.
void KeepPermissions(const wxString& path, const wxString& temporaryPath)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(GlobalUtils::ToFileSystemPath(path), error);
    if (!error && status.type() == std::filesystem::file_type::regular)
    {
        std::filesystem::permissions(GlobalUtils::ToFileSystemPath(temporaryPath), status.permissions(),
                                     std::filesystem::perm_options::replace, error);
    }
}

// Writes content to a new file beside path and then renames it over path, so
// that the file at path always holds either its old or its new content in
// whole, whatever happens in between. The rename replaces an existing file,
// whose permissions the new one takes over.
bool ReplaceFileAtomically(const wxString& path, const std::string& content)
{
    wxLogNull quiet;
    const wxString temporaryPath = path + ".tmp-" + GlobalUtils::GetUUID().Left(8);
    wxFile file;
    if (!file.Create(temporaryPath, false, wxS_DEFAULT))
    {
        return false;
    }
    KeepPermissions(path, temporaryPath);
    const bool written = file.Write(content.data(), content.size()) == content.size() && file.Flush();
    const bool closed = file.Close();
    std::error_code error;
    if (written && closed)
    {
        std::filesystem::rename(GlobalUtils::ToFileSystemPath(temporaryPath), GlobalUtils::ToFileSystemPath(path),
                                error);
        if (!error)
        {
            return true;
        }
    }
    std::filesystem::remove(GlobalUtils::ToFileSystemPath(temporaryPath), error);
    return false;
}
} // namespace

GenericConfig::GenericConfig(const wxString& path) : m_path(path)
{
    LoadConfig();
}

GenericConfig::~GenericConfig() = default;

void GenericConfig::LoadConfig()
{
    std::string content;
    const FileRead read = ReadWholeFile(m_path, content);
    switch (read)
    {
    case FileRead::Missing:
        return; // every read gives its default
    case FileRead::CannotOpen:
    case FileRead::NotRegular:
    case FileRead::TooLarge:
    case FileRead::Failed:
        MarkUnreadable(Describe(read));
        return;
    case FileRead::Read:
        break;
    }
    if (IsBlank(content))
    {
        return;
    }
    if (NestsTooDeeply(content))
    {
        MarkUnreadable("nests too deeply to be a configuration");
        return;
    }
    if (!ParseObject(content, m_tree))
    {
        MarkUnreadable("is not a JSON object");
    }
}

void GenericConfig::MarkUnreadable(const char* reason)
{
    m_unreadableFileToKeep = true;
    SetLevelAndGetLogger(SeverityError, kSource, "GenericConfig::GenericConfig", __LINE__)
        << "the configuration file " << m_path.utf8_string() << " " << reason
        << "; defaults apply, and the file is copied aside before it is next written (or, where no copy "
           "can be made, left as it is)";
}

bool GenericConfig::KeepUnreadableFile()
{
    const wxString copyPath = m_path + ".unreadable-" + wxDateTime::Now().Format("%Y%m%dT%H%M%S");
    const FileRead copied = CopyRegularFile(m_path, copyPath);
    if (copied == FileRead::Missing)
    {
        m_unreadableFileToKeep = false; // gone meanwhile: nothing left to keep
        return true;
    }
    if (copied != FileRead::Read)
    {
        SetLevelAndGetLogger(SeverityError, kSource, "GenericConfig::SaveConfig", __LINE__)
            << "cannot keep a copy of the unreadable configuration file " << m_path.utf8_string() << " (it "
            << (copied == FileRead::TooLarge ? "is too large to be copied" : Describe(copied))
            << "); it is left as it is and the new values are not saved";
        return false;
    }
    SetLevelAndGetLogger(SeverityError, kSource, "GenericConfig::SaveConfig", __LINE__)
        << "the unreadable configuration file " << m_path.utf8_string() << " was kept as "
        << copyPath.utf8_string();
    m_unreadableFileToKeep = false;
    return true;
}

void GenericConfig::SaveConfig(const wxString& path)
{
    if (m_unreadableFileToKeep && path == m_path && !KeepUnreadableFile())
    {
        return;
    }
    std::ostringstream text;
    try
    {
        boost::property_tree::write_json(text, m_tree);
    }
    catch (const std::exception& e)
    {
        SetLevelAndGetLogger(SeverityError, kSource, "GenericConfig::SaveConfig", __LINE__)
            << "cannot write the configuration " << path.utf8_string() << ", message " << e.what();
        return;
    }
    if (!ReplaceFileAtomically(path, text.str()))
    {
        SetLevelAndGetLogger(SeverityError, kSource, "GenericConfig::SaveConfig", __LINE__)
            << "cannot save the configuration file " << path.utf8_string() << "; it keeps its old content";
    }
}
