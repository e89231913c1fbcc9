// Configuration files a careless tool, a broken disk or an attacker left
// behind give the defaults or a request that fails cleanly; never a crash or
// a hang. Each row runs in a process of its own: the connector reads once.

#include "AgentFixture.h"
#include "TestTls.h"

#include <DorvanNebiConnector/BackupRestoreComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiConnectorUtil.h>

#include <CoreServices/GlobalUtils.h>
#include <DorvanServices/GenericConfig.h>

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace TestSupport;

namespace
{
const char kListPath[] = "/api/clientapp/v1/resources/dorvannebiusersettingresource";

enum class Expect
{
    Defaults,        // every address key reads as its default
    RequestSucceeds, // the cloud is reached over TLS all the same
    RequestFails     // the list request fails before anything reaches the network
};

struct Row
{
    const char* name;
    std::string cloudConfig;     // $AGENT and $CLOUD stand for the servers' ports
    std::string connectorConfig; // "dorvannebiconnector.json", when not empty
    Expect expect;
};

// The agent's port, and the cloud at domain (a JSON string's text).
std::string At(const std::string& domain, const std::string& more = "")
{
    return "{\"quarlport\": \"$AGENT\", \"nebidomain\": \"" + domain + "\", \"nebiport\": \"$CLOUD\"" + more + "}";
}

// Rows print, and name their tests, by their names.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

template <typename Named>
std::string RowName(const testing::TestParamInfo<Named>& info)
{
    return info.param.name;
}

std::vector<Row> Rows()
{
    return {
        {"NotJson", "quarlport = $AGENT\nnebidomain = localhost\n", "", Expect::Defaults},
        {"NestedKeys",
         "{\"quarlport\": {\"value\": \"$AGENT\"}, \"nebiprotocol\": [\"http\"], \"nebidomain\": {\"host\": "
         "\"localhost\"}, \"nebiport\": {\"\": \"$CLOUD\"}, \"nebiclientappapiversion\": {\"v\": \"/x\"}}",
         "", Expect::Defaults},
        {"NegativePorts", "{\"quarlport\": \"-1\", \"nebiport\": \"-1\"}", "", Expect::Defaults},
        {"PortsAbove16Bits", "{\"quarlport\": \"65536\", \"nebiport\": \"65536\"}", "", Expect::Defaults},
        {"PortsThatAreNoDecimalNumbers", "{\"quarlport\": \"0x1c75\", \"nebiport\": \"443.0\"}", "", Expect::Defaults},
        {"ProtocolHttp", At("localhost", ", \"nebiprotocol\": \"http\""), "", Expect::RequestSucceeds},
        {"DomainWithPath", At("localhost/evil"), "", Expect::RequestFails},
        {"DomainWithPort", At("localhost:$CLOUD"), "", Expect::RequestFails},
        {"DomainWithUserInfo", At("user@localhost"), "", Expect::RequestFails},
        {"AddressWithLineBreak", At("127.0.0.1\\r\\nX-Injected: 1"), "", Expect::RequestFails},
        {"EmptyDomain", At(""), "", Expect::RequestFails},
        {"ConnectorConfigNotJson", At("localhost"), "not json at all", Expect::RequestSucceeds},
        {"ConnectorConfigNested", At("localhost"),
         "{\"dorvannebilastprivatebackuptime\": {\"t\": \"2023-05-04T10:11:12\"}}", Expect::RequestSucceeds},
    };
}

std::string WithPorts(std::string text, unsigned short agent, unsigned short cloud)
{
    for (const auto& [name, port] : {std::make_pair(std::string("$AGENT"), agent), {"$CLOUD", cloud}})
    {
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name))
        {
            text.replace(at, name.size(), std::to_string(port));
        }
    }
    return text;
}

wxString ConnectorConfigPath()
{
    return UserDataDir() + "/dorvannebiconnector/dorvannebiconnector.json";
}

class HostileConfiguration : public AgentFixture, public testing::WithParamInterface<Row>
{
protected:
    HostileConfiguration() : m_cloud(ServerTlsContext())
    {
        TrustTestAuthority();
        m_agent.Route("/api/v1/nebilogin", Reply::Json(SignedInRecord()));
        m_cloud.Route(kListPath, Reply::Json("{\"response\":[{\"resourceid\":\"r-1\",\"resourcename\":\"n\","
                                             "\"description\":\"\"}]}"));
    }

    // The list request's delivery: how many records, or -1 when none came.
    int ListedRecords()
    {
        auto backup = DorvanNebiConnector::GetInstance()->GetBackupRestoreComponent();
        int deliveries = 0;
        int records = -1;
        const wxString requestId = backup->GetListOfBackup();
        auto connection = backup->m_sigListOfBackup.connect([&](wxString id, std::vector<DorvanNebiResource> list) {
            EXPECT_EQ(id, requestId);
            ++deliveries;
            records = static_cast<int>(list.size());
        });
        EXPECT_TRUE(RunEventLoopUntil([&] { return deliveries > 0; }));
        RunEventLoopFor(std::chrono::milliseconds(200));
        EXPECT_EQ(deliveries, 1);
        connection.disconnect();
        return records;
    }

    LoopbackServer m_cloud;
};
} // namespace

TEST_P(HostileConfiguration, GivesTheDefaultsOrARequestThatFailsCleanly)
{
    const Row& row = GetParam();
    const std::string cloudConfig = WithPorts(row.cloudConfig, m_agent.Port(), m_cloud.Port());
    WriteCloudConfig(cloudConfig);
    if (!row.connectorConfig.empty())
    {
        wxFileName::Mkdir(UserDataDir() + "/dorvannebiconnector", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        WriteFile(ConnectorConfigPath(), WithPorts(row.connectorConfig, m_agent.Port(), m_cloud.Port()));
    }
    DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
    RunEventLoopFor(std::chrono::milliseconds(100));

    switch (row.expect)
    {
    case Expect::Defaults:
        EXPECT_EQ(DorvanNebiConnectorUtil::GetLocalhostPort(), 7285);
        EXPECT_EQ(DorvanNebiConnectorUtil::MakeCloudURI("/resource").toString(),
                  "https://api.nebi.dorvan.com/api/clientapp/v1/resource");
        EXPECT_EQ(m_agent.RequestCount("/api/v1/nebilogin"), 0u) << "the agent was reached on its configured port";
        break;
    case Expect::RequestSucceeds:
        EXPECT_EQ(ListedRecords(), 1);
        EXPECT_EQ(m_cloud.RequestCount(kListPath), 1u);
        // A connector configuration that is no configuration gives no time.
        EXPECT_FALSE(
            DorvanNebiConnector::GetInstance()->GetBackupRestoreComponent()->GetLastPrivateBackupTimestamp().IsValid());
        break;
    case Expect::RequestFails:
        EXPECT_EQ(ListedRecords(), 0);
        EXPECT_TRUE(m_cloud.Requests().empty());
        // Refused before any name lookup or connection.
        const std::string refused = " failed, message Invalid argument: the cloud host";
        EXPECT_EQ(CountLogLines("HTTP_GET " + std::string(kListPath) + refused), 1u);
        break;
    }
    // Reading never rewrites the file the host gave.
    EXPECT_TRUE(ReadFile(ExecutableDir() + "/quarlconfig.json") == cloudConfig);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileConfiguration, testing::ValuesIn(Rows()), RowName<Row>);

// Both configuration files are something that is no file: start-up neither
// waits for it nor reads or copies it without end, and saves leave it alone.

namespace
{
enum class Thing
{
    Fifo,
    LinkToDevZero,
    LinkToEndlessFile, // claims to be empty and reads without end
    Directory,
    NoPermission,
    LinkLoop,
    Oversize // a sparse file larger than a copy kept aside may be
};

struct HostileFile
{
    const char* name;
    Thing thing;
    const char* reason; // in the start-up log line
};

void PrintTo(const HostileFile& row, std::ostream* out)
{
    *out << row.name;
}

// Puts the thing at path; returns why it has no meaning here, if it has none.
std::string Make(Thing thing, const wxString& path)
{
    namespace fs = std::filesystem;
    const fs::path at = GlobalUtils::ToFileSystemPath(path);
    fs::remove(at);
    switch (thing)
    {
    case Thing::Directory:
        fs::create_directory(at);
        return {};
    case Thing::Oversize:
        std::ofstream(at).close();
        fs::resize_file(at, 100 * 1024 * 1024);
        return {};
#ifdef _WIN32
    default:
        return "no FIFOs, devices, /proc or POSIX permissions on Windows";
#else
    case Thing::Fifo:
        return mkfifo(at.c_str(), 0644) == 0 ? std::string() : "cannot make a FIFO";
    case Thing::LinkToDevZero:
        fs::create_symlink("/dev/zero", at);
        return {};
    case Thing::LinkToEndlessFile:
        fs::create_symlink("/proc/self/pagemap", at);
        return fs::exists("/proc/self/pagemap") ? std::string() : "no /proc/self/pagemap";
    case Thing::LinkLoop:
        fs::create_symlink(at.filename(), at);
        return {};
    case Thing::NoPermission:
        std::ofstream(at) << "{\"dorvannebilastprivatebackuptime\": \"2023-05-04T10:11:12\"}";
        fs::permissions(at, fs::perms::none);
        return geteuid() == 0 ? "running as root, who reads files of mode 000" : std::string();
#endif
    }
    return {};
}

// What is at path, as far as a save could change it.
std::string Describe(const wxString& path)
{
    namespace fs = std::filesystem;
    const fs::path at = GlobalUtils::ToFileSystemPath(path);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(at, error);
    std::ostringstream text;
    text << static_cast<int>(status.type()) << " " << static_cast<int>(status.permissions());
    if (fs::is_symlink(status))
    {
        text << " -> " << fs::read_symlink(at, error).string();
    }
    else if (fs::is_regular_file(status))
    {
        text << " size " << fs::file_size(at, error);
    }
    return text.str();
}

using HostileFiles = testing::TestWithParam<HostileFile>;
} // namespace

TEST_P(HostileFiles, NeitherBlockNorReadNorCopyWithoutEndAndAreNeverReplaced)
{
    const HostileFile& row = GetParam();
    wxFileName::Mkdir(UserDataDir() + "/dorvannebiconnector", wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    const wxString paths[] = {ExecutableDir() + "/quarlconfig.json", ConnectorConfigPath()};
    for (const wxString& path : paths)
    {
        const std::string meaningless = Make(row.thing, path);
        if (!meaningless.empty())
        {
            GTEST_SKIP() << meaningless;
        }
    }
    const std::string before = Describe(ConnectorConfigPath());

    // Hangs here, until the test's time limit, if it waits for or reads without end.
    DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
    for (const char* name : {"quarlconfig.json ", "dorvannebiconnector.json "})
    {
        EXPECT_EQ(CountLogLines(name + std::string(row.reason)), 1u) << name;
    }
    EXPECT_EQ(DorvanNebiConnectorUtil::GetLocalhostPort(), 7285);

    // The next save keeps no copy and leaves the thing as it was.
    DorvanNebiConnector::GetInstance()->GetConfig()->SetValue<wxString>("dorvannebilastprivatebackuptime",
                                                                        "2024-01-02T03:04:05");
    EXPECT_EQ(CountLogLines("cannot keep a copy of the unreadable configuration file"), 1u);
    EXPECT_EQ(Describe(ConnectorConfigPath()), before);
    const std::filesystem::path directory = GlobalUtils::ToFileSystemPath(UserDataDir() + "/dorvannebiconnector");
    const std::filesystem::directory_iterator files(directory);
    EXPECT_EQ(std::distance(begin(files), end(files)), 1) << "a copy kept aside";
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileFiles,
    testing::Values(HostileFile{"Fifo", Thing::Fifo, "is not a regular file"},
                    HostileFile{"LinkToDevZero", Thing::LinkToDevZero, "is not a regular file"},
                    HostileFile{"LinkToEndlessFile", Thing::LinkToEndlessFile, "is too large to be a configuration"},
                    HostileFile{"Directory", Thing::Directory, "is not a regular file"},
                    HostileFile{"NoPermission", Thing::NoPermission, "exists but cannot be opened"},
                    HostileFile{"LinkLoop", Thing::LinkLoop, "exists but cannot be opened"},
                    HostileFile{"Oversize", Thing::Oversize, "is too large to be a configuration"}),
    RowName<HostileFile>);
