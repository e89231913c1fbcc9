// The host platform's services: logging, JSON and the global utilities.

#include "TestHost.h"

#include <CoreServices/FileRename.h>
#include <CoreServices/GlobalUtils.h>
#include <CoreServices/JsonUtil.h>
#include <CoreServices/Logger.h>

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace TestSupport;

namespace
{
std::vector<std::string> LogLines()
{
    std::vector<std::string> lines;
    std::istringstream text(LogText());
    for (std::string line; std::getline(text, line);)
    {
        lines.push_back(line);
    }
    return lines;
}
} // namespace

TEST(Logger, WritesOneLineWithTimeSeverityPlaceAndMessage)
{
    const int count = 42;
    SetLevelAndGetLogger(SeverityError, "Dir/Source", "Class::Method", 123)
        << "pieces " << std::string("in order ") << count;
    SetLevelAndGetLogger(static_cast<SeverityLevel>(2), "Dir/Source", "Class::Other", 7) << "first\nsecond";

    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    const std::regex form(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} error Dir/Source Class::Method:123 pieces in order 42)");
    EXPECT_TRUE(std::regex_match(lines[0], form)) << lines[0];
    // A message never spans lines.
    EXPECT_NE(lines[1].find(" info Dir/Source Class::Other:7 first\\nsecond"), std::string::npos) << lines[1];

    // A log file named outside ASCII (on Windows only wide-character APIs take it).
    const wxString path = SandboxDir() + wxString::FromUTF8("/Journal Ωmega ✓ 設定 für Zoë.log");
    ASSERT_TRUE(Logging::SetLogFile(path));
    SetLevelAndGetLogger(SeverityInfo, "Dir/Source", "Class::Method", 1) << "into the renamed file";
    ASSERT_TRUE(Logging::SetLogFile(SandboxDir() + "/test.log"));
    EXPECT_NE(ReadFile(path).find("into the renamed file"), std::string::npos);
    EXPECT_EQ(CountLogLines("into the renamed file"), 0u);

    // Lines from several threads never interleave.
    const std::string longPiece(300, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
    {
        threads.emplace_back([t, &longPiece] {
            for (int i = 0; i < 200; ++i)
            {
                SetLevelAndGetLogger(SeverityInfo, "T", "Thread::Run", t) << "begin " << longPiece << " end " << i;
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }

    const std::regex whole(R"(.* info T Thread::Run:[0-2] begin p{300} end \d+)");
    const std::vector<std::string> all = LogLines();
    ASSERT_EQ(all.size(), 602u);
    for (std::size_t i = 2; i < all.size(); ++i)
    {
        ASSERT_TRUE(std::regex_match(all[i], whole)) << all[i];
    }
}

// Exactly one object's members as texts (the map left alone otherwise), or
// any document as a value (nulled on failure).
TEST(JsonUtil, ParsesOneObjectIntoTextsAndAnyDocumentIntoAValue)
{
    std::map<wxString, wxString> members;
    ASSERT_EQ(JsonUtil::ParseJson(wxString::FromUTF8(R"({"name":"Zoë Ørsted","n":42,"ok":true,"none":null,)"
                                                     R"("obj":{"a":[1,"x"]},"empty":""})"),
                                  members),
              JsonUtil::Success);
    const std::map<wxString, wxString> expected = {{"name", wxString::FromUTF8("Zoë Ørsted")},
                                                   {"n", "42"},
                                                   {"ok", "true"},
                                                   {"none", "null"},
                                                   {"obj", R"({"a":[1,"x"]})"},
                                                   {"empty", ""}};
    EXPECT_EQ(members, expected);
    for (const char* text :
         {"", "   ", "[1,2]", "\"text\"", "42", "{\"a\":1", "{\"a\":1} trailing", "{\"a\":1}{\"b\":2}", "{'a':1}"})
    {
        std::map<wxString, wxString> kept{{"kept", "as it was"}};
        EXPECT_NE(JsonUtil::ParseJson(wxString(text), kept), JsonUtil::Success) << text;
        EXPECT_EQ(kept, (std::map<wxString, wxString>{{"kept", "as it was"}})) << text;
    }

    Json::Value root;
    ASSERT_TRUE(JsonUtil::ParseJson(std::string("[{\"a\":1},2]"), root));
    EXPECT_EQ(root.size(), 2u);
    EXPECT_FALSE(JsonUtil::ParseJson(std::string("[1,"), root));
    EXPECT_TRUE(root.isNull());
    // Nesting deep enough to exhaust a recursive parser's stack is refused.
    EXPECT_FALSE(JsonUtil::ParseJson(std::string(100000, '[') + std::string(100000, ']'), root));
}

TEST(GlobalUtils, UuidsAreCanonicalAndUnique)
{
    const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<wxString> seen;
    for (int i = 0; i < 1000; ++i)
    {
        const wxString uuid = GlobalUtils::GetUUID();
        ASSERT_TRUE(std::regex_match(uuid.ToStdString(), canonical)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

// Below the host's user data directory, or where the environment moves it;
// the reference returned stays valid.
TEST(GlobalUtils, UserDataSubDirIsCreatedBelowTheHostsDirectory)
{
    const wxString& backup = GlobalUtils::GetUserDataSubDir("Backup");
    EXPECT_EQ(wxFileName::DirName(backup).GetFullPath(), wxFileName::DirName(UserDataDir() + "/Backup").GetFullPath());
    EXPECT_TRUE(wxFileName::DirExists(backup));
    const wxString copy = backup;
    GlobalUtils::GetUserDataSubDir("Other");
    EXPECT_EQ(backup, copy);
    EXPECT_EQ(&GlobalUtils::GetUserDataSubDir("Backup"), &backup);

    const wxString relocated = SandboxDir() + "/relocated home é";
    ASSERT_TRUE(wxSetEnv("DORVAN_USER_DATA_DIR", relocated));
    const wxString directory = GlobalUtils::GetUserDataSubDir("dorvannebiconnector");
    wxUnsetEnv("DORVAN_USER_DATA_DIR");
    EXPECT_EQ(wxFileName::DirName(directory).GetFullPath(),
              wxFileName::DirName(relocated + "/dorvannebiconnector").GetFullPath());
    EXPECT_TRUE(wxFileName::DirExists(directory));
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
        const std::size_t before = LogLines().size();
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
        EXPECT_EQ(LogLines().size() - before, c.linesWhileInstalled + 1); // and the record after removal
        EXPECT_EQ(CountLogLines("below the minimum"),
                  c.placement == Logging::SinkPlacement::BesideDefaultOutputs ? 1u : 0u);
    }
}
