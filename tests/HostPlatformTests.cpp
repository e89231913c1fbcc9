#include "TestHost.h"

#include <CoreServices/FileRename.h>
#include <CoreServices/GlobalUtils.h>
#include <CoreServices/JsonUtil.h>
#include <CoreServices/Logger.h>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace TestSupport;

TEST(Logger, WritesOneLineWithTimeSeverityPlaceAndMessage)
{
    // Into a file named outside ASCII (on Windows only wide-character APIs take it).
    const wxString path = SandboxDir() + wxString::FromUTF8("/Journal Ωmega ✓ 設定 für Zoë.log");
    ASSERT_TRUE(Logging::SetLogFile(path));
    SetLevelAndGetLogger(SeverityError, "Dir/Source", "Class::Method", 123) << "pieces " << std::string("in ") << 42;
    SetLevelAndGetLogger(static_cast<SeverityLevel>(2), "Dir/Source", "Class::Other", 7) << "first\nsecond";
    ASSERT_TRUE(Logging::SetLogFile(SandboxDir() + "/test.log"));
    // A message never spans lines.
    const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} error Dir/Source Class::Method:123 pieces in 42\n)"
                          R"(.* info Dir/Source Class::Other:7 first\\nsecond\n)");
    EXPECT_TRUE(std::regex_match(ReadFile(path), form)) << ReadFile(path);
    EXPECT_EQ(CountLogLines("pieces in 42"), 0u);

    // Lines from several threads never interleave.
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
    {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
            {
                SetLevelAndGetLogger(SeverityInfo, "T", "Thread::Run", t)
                    << "begin " << std::string(300, 'p') << " end " << i;
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }

    const std::regex whole(R"(.* info T Thread::Run:[0-2] begin p{300} end \d+)");
    ASSERT_EQ(CountLogLines(""), 600u);
    std::istringstream lines(LogText());
    for (std::string line; std::getline(lines, line);)
    {
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
    }
}

// Exactly one object, or the map is left alone; nesting too deep for a recursive parser is refused.
TEST(JsonUtil, RefusesAnythingButOneDocumentAndDeepNesting)
{
    for (const char* text : {"[1,2]", "{\"a\":1", "{\"a\":1} trailing", "{\"a\":1}{\"b\":2}", "{'a':1}"})
    {
        std::map<wxString, wxString> kept{{"kept", "as it was"}};
        EXPECT_NE(JsonUtil::ParseJson(wxString(text), kept), JsonUtil::Success) << text;
        EXPECT_EQ(kept.size(), 1u) << text;
    }
    Json::Value root;
    EXPECT_FALSE(JsonUtil::ParseJson(std::string("[1,"), root));
    EXPECT_TRUE(root.isNull());
    EXPECT_FALSE(JsonUtil::ParseJson(std::string(100000, '[') + std::string(100000, ']'), root));
}

// Canonical, unique uuids; a user data subdirectory below the host's, whose reference stays valid.
TEST(GlobalUtils, UuidsAndUserDataSubDirs)
{
    const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<wxString> seen;
    for (int i = 0; i < 1000; ++i)
    {
        const wxString uuid = GlobalUtils::GetUUID();
        ASSERT_TRUE(std::regex_match(uuid.ToStdString(), canonical) && seen.insert(uuid).second) << uuid;
    }
    const wxString& backup = GlobalUtils::GetUserDataSubDir("Backup");
    EXPECT_EQ(wxFileName::DirName(backup).GetFullPath(), wxFileName::DirName(UserDataDir() + "/Backup").GetFullPath());
    EXPECT_TRUE(wxFileName::DirExists(backup));
    const wxString copy = backup;
    GlobalUtils::GetUserDataSubDir("Other");
    EXPECT_EQ(backup, copy);
    EXPECT_EQ(&GlobalUtils::GetUserDataSubDir("Backup"), &backup);
}

// A download is renamed only to a free name; both files stay whole otherwise.
TEST(FileRename, NeverReplacesWhatIsThereAlready)
{
    const wxString from = SandboxDir() + "/download.zip.part";
    const wxString taken = SandboxDir() + wxString::FromUTF8("/Zoë's archive.zip");
    const wxString free = SandboxDir() + "/download.zip";
    WriteFile(from, "new");
    WriteFile(taken, "old");

    EXPECT_EQ(FileRename::RenameWithoutReplacing(from, taken), FileRename::Result::TargetExists);
    EXPECT_EQ(ReadFile(from), "new");
    EXPECT_EQ(ReadFile(taken), "old");

    EXPECT_EQ(FileRename::RenameWithoutReplacing(from, free), FileRename::Result::Renamed);
    EXPECT_FALSE(wxFileName::FileExists(from));
    EXPECT_EQ(ReadFile(free), "new");

    // Nothing to rename: a failure, logged.
    EXPECT_EQ(FileRename::RenameWithoutReplacing(from, SandboxDir() + "/other.zip"), FileRename::Result::Failed);
    EXPECT_EQ(CountLogLines("cannot rename "), 1u);
}

// A host's sink gets every record at or above its minimum, from any thread,
// instead of or beside the log file; once removed, none.
TEST(Logger, HostSinkReceivesRecordsAtItsMinimumInsteadOfOrBesideTheFile)
{
    std::mutex mutex;
    std::vector<std::string> received;
    auto sink = [&](SeverityLevel severity, const char* file, const char* function, long line,
                    const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(std::to_string(severity) + " " + file + " " + function + ":" + std::to_string(line) + " " +
                           message);
        // Logged from inside the sink: to the default outputs only, never back into the sink.
        SetLevelAndGetLogger(SeverityError, "Host", "Sink", 0) << "echo";
    };
    const struct
    {
        Logging::SinkPlacement placement;
        std::size_t linesWhileInstalled; // in the log file, the sink's own echoes included
    } cases[] = {{Logging::SinkPlacement::InsteadOfDefaultOutputs, 2},
                 {Logging::SinkPlacement::BesideDefaultOutputs, 5}};
    for (const auto& c : cases)
    {
        received.clear();
        const std::size_t before = CountLogLines("");
        Logging::SetSink(sink, SeverityWarning, c.placement);
        std::thread worker([] { SetLevelAndGetLogger(SeverityError, "Dir/Source", "Worker::Run", 9) << "a\nb"; });
        worker.join();
        SetLevelAndGetLogger(SeverityWarning, "Dir/Source", "Class::Method", 5) << "warned";
        SetLevelAndGetLogger(SeverityInfo, "Dir/Source", "Class::Method", 6) << "below the minimum";
        Logging::SetSink(nullptr);
        SetLevelAndGetLogger(SeverityFatal, "Dir/Source", "Class::Method", 7) << "after removal";

        EXPECT_EQ(received, (std::vector<std::string>{
                                std::to_string(SeverityError) + " Dir/Source Worker::Run:9 a\\nb",
                                std::to_string(SeverityWarning) + " Dir/Source Class::Method:5 warned"}));
        EXPECT_EQ(CountLogLines("") - before, c.linesWhileInstalled + 1); // and the record after removal
        EXPECT_EQ(CountLogLines("below the minimum"),
                  c.placement == Logging::SinkPlacement::BesideDefaultOutputs ? 1u : 0u);
    }
}
