#include <CoreServices/GlobalUtils.h>

#include <CoreServices/Logger.h>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <cstdint>
#include <mutex>
#include <random>
#include <set>

namespace
{
const char* const kSource = "HostPlatform/CoreServices/GlobalUtils";

// The random numbers of UUIDs: request ids and temporary file names, which
// must be unique, not secret (every such file is created exclusively). A
// generator per thread, seeded once with 256 bits of the system's entropy,
// makes them from memory: a UUID is made on the host's GUI thread with every
// request, where a read of /dev/urandom or a cryptographic generator cost
// 20 to 35 microseconds when the thread has been idle (its caches cold).
std::mt19937_64& UuidEngine()
{
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return engine;
}

wxString UserDataDir()
{
    wxString relocated;
    if (wxGetEnv("DORVAN_USER_DATA_DIR", &relocated) && !relocated.empty())
    {
        return relocated;
    }
    return wxStandardPaths::Get().GetUserDataDir();
}

// Paths handed out so far. A std::set never moves its elements, so the
// references given to callers stay valid; the set itself is never destroyed.
const wxString& Remember(const wxString& path)
{
    static std::mutex* mutex = new std::mutex();
    static std::set<wxString>* paths = new std::set<wxString>();
    std::lock_guard<std::mutex> lock(*mutex);
    return *paths->insert(path).first;
}
} // namespace

namespace GlobalUtils
{
const wxString& GetUserDataSubDir(const wxString& name)
{
    const wxString directory = wxFileName(UserDataDir(), wxEmptyString).GetPath() + wxFileName::GetPathSeparator() + name;
    if (!wxFileName::DirExists(directory))
    {
        wxLogNull quiet;
        if (!wxFileName::Mkdir(directory, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
        {
            SetLevelAndGetLogger(SeverityError, kSource, "GlobalUtils::GetUserDataSubDir", __LINE__)
                << "cannot create the directory " << directory.utf8_string();
        }
    }
    return Remember(directory);
}

wxString GetUUID()
{
    const std::uint64_t high = UuidEngine()();
    const std::uint64_t low = UuidEngine()();
    unsigned char bytes[16];
    for (std::size_t i = 0; i < 8; ++i)
    {
        bytes[i] = static_cast<unsigned char>(high >> (56 - 8 * i));
        bytes[8 + i] = static_cast<unsigned char>(low >> (56 - 8 * i));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4: random
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // variant 1
    // Made as wide characters, which a wxString takes as they are (narrow
    // text would be converted character by character).
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    wchar_t text[36];
    std::size_t at = 0;
    for (std::size_t i = 0; i < sizeof bytes; ++i)
    {
        if (i == 4 || i == 6 || i == 8 || i == 10)
        {
            text[at++] = L'-';
        }
        text[at++] = kDigits[bytes[i] >> 4];
        text[at++] = kDigits[bytes[i] & 0x0F];
    }
    return wxString(text, sizeof text / sizeof text[0]);
}

std::filesystem::path ToFileSystemPath(const wxString& path)
{
#ifdef _WIN32
    return std::filesystem::path(path.ToStdWstring());
#else
    return std::filesystem::path(std::string(path.fn_str()));
#endif
}
} // namespace GlobalUtils
