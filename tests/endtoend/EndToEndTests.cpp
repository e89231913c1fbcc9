// The demonstration host drives the stand-ins of the agent and the cloud.

#include "LoopbackServer.h"
#include "Processes.h"
#include "TestTls.h"

#include <CertificateAuthority.h>
#include <CoreServices/JsonUtil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

using namespace EndToEnd;

namespace
{
const std::string kPrivateName = "dorvannebiuserpersonalsetting";

Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(JsonUtil::ParseJson(text, value)) << text;
    return value;
}

// Each text appears in output, after the one before.
void ExpectInOrder(const std::string& output, const std::vector<std::string>& texts)
{
    std::size_t from = 0;
    for (const std::string& text : texts)
    {
        const std::size_t at = output.find(text, from);
        ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << text << "\n" << output;
        from = at + text.size();
    }
}

// The rest of the first line of output that holds marker, after marker.
std::string After(const std::string& output, const std::string& marker)
{
    const std::size_t at = output.find(marker);
    const std::size_t begin = at == std::string::npos ? output.size() : at + marker.size();
    return output.substr(begin, output.find('\n', begin) - begin);
}

void ExpectRefused(const HostResult& result, const std::string& message)
{
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find(message), std::string::npos) << result.output;
}

// Per test: the stand-ins, and the host pointed at them.
class EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_agent = std::make_unique<StandIn>();
        m_cloud = std::make_unique<StandIn>(m_cloudDir);
        m_host.Configure(m_agent->port, m_cloud->port);
    }

    // Runs the host trusting the cloud's authority.
    HostResult RunHost(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"--ca", m_cloud->caFile});
        return m_host.Run(arguments);
    }

    // The metadata of every archive the cloud keeps on disk.
    std::vector<Json::Value> StoredResources() const
    {
        std::vector<Json::Value> resources;
        for (const std::string& file : FilesEndingIn(m_cloudDir + "/resources", ".json"))
        {
            resources.push_back(ParseJson(ReadWholeFile(file)));
        }
        return resources;
    }

    const std::string m_cloudDir = SandboxPath("cloud");
    std::unique_ptr<StandIn> m_agent;
    std::unique_ptr<StandIn> m_cloud;
    Host m_host;
};
} // namespace

// A whole session, then signing in and out through the agent's pages.
TEST_F(EndToEndTest, SessionTellsTheWholeStoryThenSignInAndOut)
{
    const HostResult session = RunHost({"session"});
    ASSERT_EQ(session.status, 0) << session.output;
    ExpectInOrder(session.output,
                  {"m_sigLoginStateChanged state=LoggedIn", "m_sigBackupStatus", "state=Started error=NoError",
                   "m_sigLastPrivateBackupTimestampChanged time=2", "state=Finished error=NoError",
                   "private name=\"dorvannebiuserpersonalsetting\"", "m_sigRestoreStatus",
                   "state=Finished error=NoError filePath=", "identical: ",
                   "public name=\"Atelier-Einstellungen für Zoë – ✓ 設定\"", "deleted=true",
                   "m_sigLastPrivateBackupTimestampChanged time=(none)", "m_sigLoginStateChanged state=LoggedOut",
                   "m_sigLogOutResult", "confirmed=true", "== done"});
    // The cloud keeps the private backup only, and saw the public one come and go.
    const std::vector<Json::Value> stored = StoredResources();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["accessibility"].asString(), "private");
    EXPECT_EQ(stored[0]["resourcename"].asString(), kPrivateName);
    ExpectInOrder(m_cloud->process->Output(), {"public \"Atelier-Einstellungen für Zoë – ✓ 設定\"", "DELETE "});
    // No archive left behind: the connector removed the uploaded one, the host its restored copy.
    EXPECT_TRUE(FilesEndingIn(m_host.UserDataDir() + "/dorvan-nebi-host", ".dat").empty());
    EXPECT_TRUE(FilesEndingIn(m_host.UserDataDir() + "/Backup", ".zip").empty());
    // The logout cleared the stored backup time, and the agent signed out.
    const Json::Value config =
        ParseJson(ReadWholeFile(m_host.UserDataDir() + "/dorvannebiconnector/dorvannebiconnector.json"));
    EXPECT_EQ(config["dorvannebilastprivatebackuptime"].asString(), "");
    ExpectRefused(RunHost({"list"}), "nobody is signed in");
    ExpectInOrder(RunHost({"login"}).output,
                  {"nobody is signed in", "m_sigUserInfoChanged name=\"Mira Solberg\"",
                   "m_sigUserRoleChanged role=admin", "m_sigLoginStateChanged state=LoggedIn"});
    ExpectInOrder(RunHost({"status"}).output, {"signed in as Mira Solberg <mira.solberg@example.com> (admin)"});
    ExpectInOrder(RunHost({"services"}).output,
                  {"m_sigServicesReceived services=3", "id=settings-backup name=\"Settings backup\""});
    EXPECT_EQ(RunHost({"invite"}).status, 0);
    EXPECT_FALSE(m_agent->process->WaitForOutput("invite-user page shown").empty());
    ASSERT_EQ(RunHost({"logout"}).status, 0);
    EXPECT_EQ(RunHost({"signup"}).status, 0);
    EXPECT_FALSE(m_agent->process->WaitForOutput("sign-up page: signed in as Mira Solberg").empty());
}

// One command per run, the cloud restarted between: archives come back byte for byte,
// and an untrusted certificate or wrong credentials are never accepted.
TEST_F(EndToEndTest, SingleCommandsAcrossACloudRestartAndRefusals)
{
    const std::string archive = SandboxPath("Einstellungen-ü.zip");
    std::string content(700 * 1024, '\0');
    std::independent_bits_engine<std::mt19937, 8, unsigned int> random(std::random_device{}());
    std::generate(content.begin(), content.end(), [&random] { return static_cast<char>(random()); });
    WriteWholeFile(archive, content);
    ExpectInOrder(RunHost({"backup", archive}).output, {"stored; last private backup: 2"});
    ASSERT_EQ(StoredResources().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(archive))) << "removed without --remove";
    const std::string name = "Ωmega ✓ 設定 für alle";
    ASSERT_EQ(RunHost({"backup", archive, "--public", name, "for the team", "--remove"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(archive)));

    // While the cloud is gone a backup fails, and does not hang.
    const std::string authority = ReadWholeFile(m_cloud->caFile);
    EXPECT_EQ(m_cloud->process->Stop(), 0) << m_cloud->process->Output();
    WriteWholeFile(archive, content);
    ExpectRefused(RunHost({"backup", archive}), "error=Failed");
    m_cloud = std::make_unique<StandIn>(m_cloudDir);
    // The same authority, which a host goes on trusting.
    EXPECT_EQ(ReadWholeFile(m_cloud->caFile), authority);

    // Refused: another authority, the system's store, and a trusted authority's certificate for another host name.
    m_host.Configure(m_agent->port, m_cloud->port);
    const std::string otherAuthority = SandboxPath("other-authority.pem");
    DorvanNebiPki::WritePemFile(
        std::filesystem::u8path(otherAuthority),
        DorvanNebiPki::CertificateAuthority::Create("Some other authority").GetCredentials().certificatePem, false);
    ExpectRefused(m_host.Run({"--ca", otherAuthority, "backup", archive}), "error=Failed");
    ExpectRefused(m_host.Run({"backup", archive}), "error=Failed");
    EXPECT_EQ(m_cloud->process->Output().find("POST "), std::string::npos) << "a request got through";
    TestSupport::LoopbackServer otherHost(TestSupport::ServerTlsContext(TestSupport::ServerCertificate::OtherHost));
    m_host.Configure(m_agent->port, otherHost.Port());
    ExpectRefused(m_host.Run({"--ca", TestSupport::TestAuthorityFile().utf8_string(), "list"}), "no backups listed");
    EXPECT_TRUE(otherHost.Requests().empty()) << "a request got through";
    m_host.Configure(m_agent->port, m_cloud->port);

    const HostResult list = RunHost({"list"});
    ExpectInOrder(list.output, {"private name=\"" + kPrivateName + "\"",
                                "public name=\"" + name + "\" description=\"for the team\""});
    // The list prints "id=ID public name=...".
    const std::size_t idAt = list.output.rfind("id=", list.output.find("public name=\"" + name));
    const std::string publicId = list.output.substr(idAt + 3, list.output.find(' ', idAt) - idAt - 3);
    ASSERT_FALSE(publicId.empty()) << list.output;
    for (const std::string& id : {std::string(), publicId})
    {
        const HostResult restore =
            RunHost(id.empty() ? std::vector<std::string>{"restore"} : std::vector<std::string>{"restore", id});
        const std::string restored = After(restore.output, "restored to ");
        ASSERT_FALSE(restored.empty()) << restore.output;
        EXPECT_TRUE(ReadWholeFile(restored) == content) << id;
    }
    ExpectInOrder(RunHost({"delete", publicId}).output, {"resourceId=" + publicId + " deleted=true"});

    // Refused: credentials the cloud does not know.
    m_agent = std::make_unique<StandIn>("", std::vector<std::string>{"--api-secret", "not-the-secret"});
    m_host.Configure(m_agent->port, m_cloud->port);
    ExpectRefused(RunHost({"backup", archive}), "error=Failed");
    ExpectInOrder(m_cloud->process->Output(), {"-> 401"});
    EXPECT_EQ(FilesEndingIn(m_cloudDir + "/resources", ".data").size(), 1u);
}

#ifdef DORVAN_NEBI_TEST_GUI_HOST
// The sample GUI host under a virtual X server: its widgets, what the cloud kept, what came back.
TEST_F(EndToEndTest, GuiHostShowsEveryResultInItsWidgets)
{
    Host gui("gui-host");
    gui.Configure(m_agent->port, m_cloud->port);
    const std::string screenshot = SandboxPath("gui-host.png");
    const HostResult run =
        gui.Run({"--ca", m_cloud->caFile, "--script", "--screenshot", screenshot}, {"xvfb-run", "-a"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string teamRow = "row: Team template ✓ | public | Settings for the whole team | ";
    ExpectInOrder(run.output, {"== checkpoint 1: signed in", "user: Mira Solberg <mira.solberg@example.com>",
                               "role: admin", "login state: LoggedIn", "last private backup: none",
                               "== checkpoint 2: backed up to the private space", "last private backup: 2",
                               "back up to the private space [", "]: Started", "]: Finished, stored",
                               "== checkpoint 4: listed", "row: dorvannebiuserpersonalsetting | private |  | ", teamRow,
                               "]: Finished, 2 listed", "== checkpoint 5: restored the private backup",
                               "]: Finished, saved as ", "== checkpoint 6: deleted the private backup",
                               "]: Finished, deleted", "== checkpoint 7: listed again", teamRow,
                               "]: Finished, 1 listed", "== script done"});
    // After the delete the list shows the public backup alone, as the cloud keeps it.
    EXPECT_EQ(run.output.find("row: " + kPrivateName, run.output.find("== checkpoint 7")), std::string::npos)
        << run.output;
    const std::vector<Json::Value> stored = StoredResources();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["accessibility"].asString(), "public");
    // The restored archive is the one the sample made; the screenshot is a PNG.
    const std::string restored = After(run.output, "Finished, saved as ");
    EXPECT_TRUE(ReadWholeFile(restored) == ReadWholeFile(gui.UserDataDir() + "/gui-host/settings-sample.dat"));
    EXPECT_EQ(ReadWholeFile(screenshot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}
#endif
