#include "TestHost.h"

#include <CoreServices/GlobalUtils.h>
#include <CoreServices/JsonUtil.h>
#include <DorvanServices/GenericConfig.h>

#include <Poco/Process.h>
#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace TestSupport;

namespace
{
// In a directory of its own, whose files the tests count.
wxString ConfigPath(const char* name = "config.json")
{
    const wxString directory = SandboxDir() + "/configs";
    wxFileName::Mkdir(directory, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return directory + "/" + name;
}

std::vector<wxString> FilesBeside(const wxString& path)
{
    std::vector<wxString> names;
    wxDir directory(wxFileName(path).GetPath());
    wxString name;
    for (bool found = directory.GetFirst(&name); found; found = directory.GetNext(&name))
    {
        names.push_back(name);
    }
    return names;
}

// Symbolic links are made on POSIX systems only.
[[maybe_unused]] auto Link(const char* target)
{
    return [target](const std::filesystem::path& at) {
        std::filesystem::create_symlink(target, at);
        return true;
    };
}

// What is at path, as far as a save could change it.
std::string Describe(const wxString& path)
{
    namespace fs = std::filesystem;
    const fs::path at = GlobalUtils::ToFileSystemPath(path);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(at, error);
    std::ostringstream text;
    text << static_cast<int>(status.type()) << " " << static_cast<int>(status.permissions()) << " -> "
         << fs::read_symlink(at, error).string() << " size " << fs::file_size(at, error);
    return text.str();
}
} // namespace

// A port reads only as a 16-bit decimal; anything but a JSON object of sane size and depth gives defaults.
TEST(GenericConfig, ReadsPortsAsSixteenBitDecimalsAndDefaultsForAnythingElse)
{
    auto nested = [](std::size_t depth) {
        return "{\"quarlport\": \"9000\", \"a\": " + std::string(depth - 1, '[') + "\"[{\"" +
               std::string(depth - 1, ']') + "}";
    };
    std::string objects = "{\"quarlport\": \"9000\", \"k\": ";
    for (int i = 0; i < 100000; ++i)
    {
        objects += "{\"k\": ";
    }
    objects += "1" + std::string(100001, '}');
    auto port = [](const std::string& text) { return "{\"quarlport\": " + text + "}"; };
    for (const auto& [text, expected] :
         {std::make_pair(std::string("\"0\""), 0), {"\"65535\"", 65535}, {"\"  4711\\t\"", 4711}, {"9001", 9001}})
    {
        WriteFile(ConfigPath(), port(text));
        EXPECT_EQ(GenericConfig(ConfigPath()).GetValue<unsigned short>("quarlport", 7285), expected) << text;
    }
    WriteFile(ConfigPath(), nested(64));
    EXPECT_EQ(GenericConfig(ConfigPath()).GetValue<unsigned short>("quarlport", 7285), 9000);
    std::vector<std::string> defaults = {"", "  \n", "{not json", "[1,2,3]", "42", "\"text\"", "{\"quarlport\": 9"};
    for (const char* text : {"\"65536\"", "\"99999999999999999999999\"", "\"-1\"", "\"80a\"", "\"0x50\"", "\"8 0\"",
                             "\"\"", "{\"a\": \"1\"}", "[80]"})
    {
        defaults.push_back(port(text));
    }
    defaults.push_back(port("\"9000\", \"pad\": \"" + std::string(5 << 20, 'x') + "\""));
    defaults.insert(defaults.end(), {nested(65), nested(1000000), objects});
    for (const std::string& content : defaults)
    {
        WriteFile(ConfigPath(), content);
        GenericConfig config(ConfigPath());
        EXPECT_EQ(config.GetValue<unsigned short>("quarlport", 7285), 7285) << content.substr(0, 80);
        EXPECT_EQ(config.GetValue<std::string>("nebiprotocol", "https"), "https") << content.substr(0, 80);
    }
    EXPECT_EQ(CountLogLines("is too large to be a configuration"), 1u);
    EXPECT_EQ(CountLogLines("nests too deeply to be a configuration"), 3u);

    EXPECT_EQ(GenericConfig(ConfigPath("missing.json")).GetValue<std::string>("nebidomain", "none"), "none");
    EXPECT_FALSE(wxFileName::FileExists(ConfigPath("missing.json")));
}

// Every write is saved at once as plain JSON, leaving no temporary file, in any folder name.
TEST(GenericConfig, WritesSaveAtOnceAndSurviveAReload)
{
    const wxString directory = SandboxDir() + wxString::FromUTF8("/Einstellungen für Zoë ✓ 設定");
    ASSERT_TRUE(wxFileName::Mkdir(directory));
    const wxString path = directory + wxString::FromUTF8("/Ωmega.json");
    {
        GenericConfig config(path);
        config.SetValue<wxString>("dorvannebilastprivatebackuptime", "2023-05-01T14:03:59");
        config.SetValue<wxString>("name", wxString::FromUTF8("Zoë Ørsted ✓"));
        config.SetValue<const wchar_t*>("cleared", L"");
    }
    GenericConfig reloaded(path);
    EXPECT_EQ(reloaded.GetValue<wxString>("dorvannebilastprivatebackuptime", "none"), "2023-05-01T14:03:59");
    EXPECT_EQ(reloaded.GetValue<wxString>("cleared", "none"), "");
    std::map<wxString, wxString> members;
    ASSERT_EQ(JsonUtil::ParseJson(wxString::FromUTF8(ReadFile(path)), members), JsonUtil::Success);
    EXPECT_EQ(members["name"], wxString::FromUTF8("Zoë Ørsted ✓"));
    EXPECT_EQ(FilesBeside(path).size(), 1u);
}

TEST(GenericConfig, UnreadableFileIsKeptAsideBeforeTheFirstWrite)
{
    const std::string broken = "{\"quarlport\": 80, oops";
    WriteFile(ConfigPath(), broken);
    GenericConfig config(ConfigPath());
    EXPECT_EQ(CountLogLines(" error HostPlatform/DorvanServices/GenericConfig "), 1u);
    config.SetValue<wxString>("key", "value");
    const std::vector<wxString> names = FilesBeside(ConfigPath());
    ASSERT_EQ(names.size(), 2u);
    const wxString copy = names[0] == "config.json" ? names[1] : names[0];
    EXPECT_TRUE(copy.StartsWith("config.json.unreadable-")) << copy;
    EXPECT_EQ(ReadFile(wxFileName(ConfigPath()).GetPath() + "/" + copy), broken);
    EXPECT_EQ(GenericConfig(ConfigPath()).GetValue<wxString>("key", ""), "value");
}

TEST(GenericConfig, SaveKeepsThePermissionsOfTheFileItReplaces)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows files carry no POSIX permissions";
#else
    namespace fs = std::filesystem;
    const fs::path path = GlobalUtils::ToFileSystemPath(ConfigPath());
    for (const fs::perms permissions : {fs::perms::owner_read | fs::perms::owner_write,
                                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::group_write | fs::perms::others_read | fs::perms::others_write})
    {
        WriteFile(ConfigPath(), "{}");
        fs::permissions(path, permissions);
        GenericConfig(ConfigPath()).SetValue<wxString>("key", "value");
        EXPECT_EQ(fs::status(path).permissions(), permissions);
        EXPECT_EQ(GenericConfig(ConfigPath()).GetValue<wxString>("key", ""), "value");
    }
#endif
}

// A writer killed a random while after its first save leaves one whole save, never a torn one.
TEST(GenericConfig, KilledWriterNeverLeavesATruncatedFile)
{
    const wxString path = ConfigPath("killed.json");
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> lifetime(0, 150);
    long highestCounter = -1;
    for (int round = 0; round < 8; ++round)
    {
        std::filesystem::remove(GlobalUtils::ToFileSystemPath(path)); // throws if it cannot
        Poco::ProcessHandle writer =
            Poco::Process::launch(HelperProgram("config_writer").utf8_string(), {path.utf8_string()});
        for (int i = 0; i < 3000 && !wxFileName::FileExists(path); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool saved = wxFileName::FileExists(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(lifetime(random)));
        // By id: killing by handle would close the handle on Windows.
        Poco::Process::kill(writer.id());
        writer.wait();
        ASSERT_TRUE(saved) << "round " << round << ": the writer never saved";

        GenericConfig config(path);
        EXPECT_EQ(config.GetValue<wxString>("padding", "").length(), 256u * 1024u) << "round " << round;
        highestCounter = std::max(highestCounter, config.GetValue<long>("counter", -1));
    }
    // Every file read back was a whole JSON object.
    EXPECT_EQ(CountLogLines(" error "), 0u);
    // Some saves replaced a file saved before (the first save holds no counter).
    EXPECT_GE(highestCounter, 0);
}

// A save that cannot be written (file held open on Windows, folder gone) keeps the old file
// whole and the value in memory, leaves no temporary file, and is logged.
TEST(GenericConfig, FailedSaveKeepsTheOldContent)
{
    const wxString path = ConfigPath();
    const std::string old = "{\"key\": \"old\"}";
    WriteFile(path, old);
    GenericConfig config(path);
    {
        std::ifstream reader(GlobalUtils::ToFileSystemPath(path), std::ios::binary);
        ASSERT_TRUE(reader.is_open());
        config.SetValue<wxString>("key", "new");
    }
    EXPECT_EQ(config.GetValue<wxString>("key", ""), "new");
    EXPECT_EQ(FilesBeside(path).size(), 1u);
#ifdef _WIN32
    EXPECT_EQ(ReadFile(path), old);
    const std::size_t heldOpenFailures = 1;
#else
    EXPECT_EQ(GenericConfig(path).GetValue<wxString>("key", ""), "new");
    const std::size_t heldOpenFailures = 0;
#endif
    EXPECT_EQ(CountLogLines("cannot save the configuration file"), heldOpenFailures);
    // Once the file is free again, the next save goes through.
    config.SetValue<wxString>("other", "value");
    EXPECT_EQ(GenericConfig(path).GetValue<wxString>("key", ""), "new");
    EXPECT_EQ(GenericConfig(path).GetValue<wxString>("other", ""), "value");
    // Nowhere to write at all.
    ASSERT_TRUE(wxRemoveFile(path));
    ASSERT_TRUE(wxFileName::Rmdir(wxFileName(path).GetPath()));
    config.SetValue<wxString>("key", "value");
    EXPECT_EQ(CountLogLines("cannot save the configuration file"), heldOpenFailures + 1u);
    EXPECT_EQ(config.GetValue<wxString>("key", ""), "value");
}

// Something that is no file is neither read without end nor copied nor replaced by a save.
TEST(GenericConfig, SomethingThatIsNoFileIsNeitherReadWithoutEndNorReplaced)
{
    namespace fs = std::filesystem;
    const struct
    {
        const char* reason; // in the log line
        std::function<bool(const fs::path&)> make; // makes the thing at a path; false where it has no meaning
    } rows[] = {
        {"is not a regular file", [](const fs::path& at) { return fs::create_directory(at); }},
        // Sparse, and larger than a copy kept aside may be.
        {"is too large to be a configuration",
         [](const fs::path& at) {
             std::ofstream(at).close();
             fs::resize_file(at, 100 * 1024 * 1024);
             return true;
         }},
#ifndef _WIN32
        {"is not a regular file", [](const fs::path& at) { return mkfifo(at.c_str(), 0644) == 0; }},
        {"is not a regular file", Link("/dev/zero")},
        // Claims to be empty and reads without end.
        {"is too large to be a configuration", Link("/proc/self/pagemap")},
        {"exists but cannot be opened", Link("config.json")}, // a loop
        {"exists but cannot be opened",
         [](const fs::path& at) {
             std::ofstream(at) << "{}";
             fs::permissions(at, fs::perms::none);
             return geteuid() != 0; // root reads files of mode 000
         }},
#endif
    };
    const wxString path = ConfigPath();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(&row - rows);
        fs::remove(GlobalUtils::ToFileSystemPath(path));
        if (!row.make(GlobalUtils::ToFileSystemPath(path)))
        {
            continue;
        }
        const std::string before = Describe(path);
        const std::size_t reasons = CountLogLines(row.reason);
        const std::size_t noCopies = CountLogLines("cannot keep a copy of the unreadable configuration file");
        // Hangs here, until the test's time limit, if it waits for or reads without end.
        GenericConfig config(path);
        EXPECT_EQ(CountLogLines(row.reason), reasons + 1);
        EXPECT_EQ(config.GetValue<unsigned short>("quarlport", 7285), 7285);
        config.SetValue<wxString>("key", "value");
        EXPECT_EQ(CountLogLines("cannot keep a copy of the unreadable configuration file"), noCopies + 1);
        EXPECT_EQ(Describe(path), before);
        EXPECT_EQ(FilesBeside(path).size(), 1u) << "a copy kept aside";
    }
}
