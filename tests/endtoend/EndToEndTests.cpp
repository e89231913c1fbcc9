// The demonstration host drives the stand-ins of the local agent and the
// cloud, all three real processes on the loopback address: the session, the
// single commands across a restart of the cloud, sign-in and -out, and
// clouds the connector must not trust or that refuse it.

#include "LoopbackServer.h"
#include "Processes.h"
#include "TestTls.h"

#include <CertificateAuthority.h>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <filesystem>
#include <sstream>

using namespace EndToEnd;

namespace
{
const std::string kPublicName = "Atelier-Einstellungen für Zoë – ✓ 設定";
const std::string kPrivateName = "dorvannebiuserpersonalsetting";

Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    std::istringstream stream(text);
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), stream, &value, &errors)) << errors << text;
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
    if (at == std::string::npos)
    {
        return std::string();
    }
    const std::size_t begin = at + marker.size();
    return output.substr(begin, output.find('\n', begin) - begin);
}

// The id the list printed for the backup named name.
std::string ListedId(const std::string& output, const std::string& name)
{
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.find("name=\"" + name + "\"") != std::string::npos && line.find("id=") != std::string::npos)
        {
            const std::size_t begin = line.find("id=") + 3;
            return line.substr(begin, line.find(' ', begin) - begin);
        }
    }
    return std::string();
}

void ExpectRefused(const HostResult& result, const std::string& message)
{
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find(message), std::string::npos) << result.output;
}

bool Exists(const std::string& path)
{
    return std::filesystem::exists(std::filesystem::u8path(path));
}

class EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_agent = std::make_unique<StandIn>();
        m_cloud = std::make_unique<StandIn>(m_cloudDir);
        m_host.Configure(m_agent->Port(), m_cloud->Port());
    }

    // Runs the host trusting the cloud's authority.
    HostResult RunHost(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"--ca", m_cloud->CaFile()});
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

    std::string StoredArchive(const std::string& id) const
    {
        return ReadWholeFile(m_cloudDir + "/resources/" + id + ".data");
    }

    const std::string m_cloudDir = SandboxPath("cloud");
    std::unique_ptr<StandIn> m_agent;
    std::unique_ptr<StandIn> m_cloud;
    Host m_host;
};
} // namespace

TEST_F(EndToEndTest, SessionTellsTheWholeStory)
{
    const HostResult session = RunHost({"session"});
    ASSERT_EQ(session.status, 0) << session.output;
    // The signals of every step, in the order they happened.
    ExpectInOrder(session.output,
                  {"m_sigLoginStateChanged state=LoggedIn", "m_sigBackupStatus", "state=Started error=NoError",
                   "m_sigLastPrivateBackupTimestampChanged time=2", "state=Finished error=NoError",
                   "private name=\"dorvannebiuserpersonalsetting\"", "m_sigRestoreStatus",
                   "state=Finished error=NoError filePath=", "identical: ",
                   "public name=\"Atelier-Einstellungen für Zoë – ✓ 設定\"", "deleted=true",
                   "m_sigLastPrivateBackupTimestampChanged time=(none)", "m_sigLoginStateChanged state=LoggedOut",
                   "m_sigLogOutResult", "confirmed=true", "== done"});

    // The cloud keeps the private backup only; it saw the public one, named
    // in UTF-8, come and go.
    const std::vector<Json::Value> stored = StoredResources();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["accessibility"].asString(), "private");
    EXPECT_EQ(stored[0]["resourcename"].asString(), kPrivateName);
    const std::string cloudSaw = m_cloud->Process().Output();
    EXPECT_NE(cloudSaw.find("public \"" + kPublicName + "\""), std::string::npos) << cloudSaw;
    EXPECT_NE(cloudSaw.find("DELETE "), std::string::npos) << cloudSaw;

    // The host left no archive behind: the connector removed the uploaded
    // one, the host its restored copy.
    EXPECT_TRUE(FilesEndingIn(m_host.UserDataDir() + "/dorvan-nebi-host", ".dat").empty());
    EXPECT_TRUE(FilesEndingIn(m_host.UserDataDir() + "/Backup", ".zip").empty());

    // The logout cleared the stored backup time, and the agent signed out.
    const Json::Value config =
        ParseJson(ReadWholeFile(m_host.UserDataDir() + "/dorvannebiconnector/dorvannebiconnector.json"));
    EXPECT_EQ(config["dorvannebilastprivatebackuptime"].asString(), "");
    const HostResult status = RunHost({"status"});
    EXPECT_EQ(status.status, 0) << status.output;
    EXPECT_NE(status.output.find("nobody is signed in"), std::string::npos) << status.output;
}

// One command per run, and the cloud stopped and started again between: the
// archives go up and come back byte for byte, under names in several scripts.
TEST_F(EndToEndTest, SingleCommandsAcrossACloudRestart)
{
    const std::string archive = SandboxPath("Einstellungen-ü.zip");
    const std::string content = RandomBytes(700 * 1024);
    WriteWholeFile(archive, content);
    const HostResult backup = RunHost({"backup", archive});
    ASSERT_EQ(backup.status, 0) << backup.output;
    EXPECT_NE(backup.output.find("stored; last private backup: 2"), std::string::npos) << backup.output;
    const std::vector<Json::Value> stored = StoredResources();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(StoredArchive(stored[0]["resourceid"].asString()), content);
    EXPECT_TRUE(Exists(archive)) << "removed without --remove";
    const std::string name = "Ωmega ✓ 設定 für alle";
    ASSERT_EQ(RunHost({"backup", archive, "--public", name, "for the team", "--remove"}).status, 0);
    EXPECT_FALSE(Exists(archive));

    // While the cloud is gone a backup fails, and does not hang.
    const std::string authority = ReadWholeFile(m_cloud->CaFile());
    EXPECT_EQ(m_cloud->Process().Stop(), 0) << m_cloud->Process().Output();
    WriteWholeFile(archive, content);
    ExpectRefused(RunHost({"backup", archive}), "error=Failed");
    m_cloud = std::make_unique<StandIn>(m_cloudDir);
    m_host.Configure(m_agent->Port(), m_cloud->Port());
    // The same authority: a host that trusts it goes on trusting the cloud.
    EXPECT_EQ(ReadWholeFile(m_cloud->CaFile()), authority);

    const HostResult list = RunHost({"list"});
    ASSERT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("private name=\"" + kPrivateName + "\""), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("public name=\"" + name + "\" description=\"for the team\""), std::string::npos)
        << list.output;
    const std::string publicId = ListedId(list.output, name);
    ASSERT_FALSE(publicId.empty()) << list.output;
    for (const std::string& id : {std::string(), publicId})
    {
        const HostResult restore =
            RunHost(id.empty() ? std::vector<std::string>{"restore"} : std::vector<std::string>{"restore", id});
        ASSERT_EQ(restore.status, 0) << restore.output;
        const std::string restored = After(restore.output, "restored to ");
        ASSERT_FALSE(restored.empty()) << restore.output;
        EXPECT_EQ(ReadWholeFile(restored), content) << id;
    }
    const HostResult deletion = RunHost({"delete", publicId});
    ASSERT_EQ(deletion.status, 0) << deletion.output;
    EXPECT_NE(deletion.output.find("resourceId=" + publicId + " deleted=true"), std::string::npos) << deletion.output;
    EXPECT_FALSE(Exists(m_cloudDir + "/resources/" + publicId + ".data"));
}

TEST_F(EndToEndTest, SignInAndOutThroughTheAgentsPages)
{
    const HostResult services = RunHost({"services"});
    ASSERT_EQ(services.status, 0) << services.output;
    ExpectInOrder(services.output, {"m_sigServicesReceived services=3", "id=settings-backup name=\"Settings backup\""});
    EXPECT_EQ(RunHost({"invite"}).status, 0);
    EXPECT_FALSE(m_agent->Process().WaitForOutput("invite-user page shown").empty());

    const HostResult logout = RunHost({"logout"});
    ASSERT_EQ(logout.status, 0) << logout.output;
    ExpectInOrder(logout.output, {"m_sigLoginStateChanged state=LoggedOut", "confirmed=true"});
    ExpectRefused(RunHost({"list"}), "nobody is signed in");

    const HostResult login = RunHost({"login"});
    ASSERT_EQ(login.status, 0) << login.output;
    ExpectInOrder(login.output, {"nobody is signed in", "m_sigUserInfoChanged name=\"Mira Solberg\"",
                                 "m_sigUserRoleChanged role=admin", "m_sigLoginStateChanged state=LoggedIn"});
    const HostResult status = RunHost({"status"});
    EXPECT_NE(status.output.find("signed in as Mira Solberg <mira.solberg@example.com> (admin)"), std::string::npos)
        << status.output;

    ASSERT_EQ(RunHost({"logout"}).status, 0);
    EXPECT_EQ(RunHost({"signup"}).status, 0);
    EXPECT_FALSE(m_agent->Process().WaitForOutput("sign-up page: signed in as Mira Solberg").empty());
}

TEST_F(EndToEndTest, AnUntrustedCertificateIsNeverAccepted)
{
    // Another authority altogether, and the system's store: neither vouches
    // for the stand-in's certificate.
    const std::string archive = SandboxPath("settings.zip");
    WriteWholeFile(archive, RandomBytes(64 * 1024));
    const std::string otherAuthority = SandboxPath("other-authority.pem");
    DorvanNebiPki::WritePemFile(
        std::filesystem::u8path(otherAuthority),
        DorvanNebiPki::CertificateAuthority::Create("Some other authority").GetCredentials().certificatePem, false);
    ExpectRefused(m_host.Run({"--ca", otherAuthority, "backup", archive}), "error=Failed");
    ExpectRefused(m_host.Run({"backup", archive}), "error=Failed");
    ExpectRefused(m_host.Run({"--ca", otherAuthority, "list"}), "no backups listed");
    EXPECT_TRUE(FilesEndingIn(m_cloudDir + "/resources", ".data").empty());
    EXPECT_EQ(m_cloud->Process().Output().find("POST "), std::string::npos) << "a request got through";

    // A trusted authority's certificate for another host name: refused from
    // 127.0.0.1 too, where a relaxed client would skip the name check.
    TestSupport::LoopbackServer otherHost(TestSupport::ServerTlsContext(TestSupport::ServerCertificate::OtherHost));
    m_host.Configure(m_agent->Port(), otherHost.Port());
    ExpectRefused(m_host.Run({"--ca", TestSupport::TestAuthorityFile().utf8_string(), "list"}), "no backups listed");
    EXPECT_TRUE(otherHost.Requests().empty()) << "a request got through";
}

// The agent hands out a secret the cloud does not know: every cloud request
// fails, and nothing is stored.
TEST_F(EndToEndTest, WrongCredentialsAreRefusedByTheCloud)
{
    m_agent = std::make_unique<StandIn>("", std::vector<std::string>{"--api-secret", "not-the-secret"});
    m_host.Configure(m_agent->Port(), m_cloud->Port());
    const std::string archive = SandboxPath("settings.zip");
    WriteWholeFile(archive, "x");
    ExpectRefused(RunHost({"backup", archive}), "error=Failed");
    ExpectRefused(RunHost({"session"}), "FAILED at step");
    EXPECT_TRUE(FilesEndingIn(m_cloudDir + "/resources", ".data").empty());
    EXPECT_NE(m_cloud->Process().Output().find("-> 401"), std::string::npos) << m_cloud->Process().Output();
}

#ifdef DORVAN_NEBI_TEST_GUI_HOST
// The sample GUI host, scripted, under a virtual X server: what its own
// widgets showed at every step, what the cloud kept, what came back.
TEST_F(EndToEndTest, GuiHostShowsEveryResultInItsWidgets)
{
    Host gui("gui-host");
    gui.Configure(m_agent->Port(), m_cloud->Port());
    const std::string screenshot = SandboxPath("gui-host.png");
    const HostResult run =
        gui.Run({"--ca", m_cloud->CaFile(), "--script", "--screenshot", screenshot}, {"xvfb-run", "-a"});
    ASSERT_EQ(run.status, 0) << run.output;
    ExpectInOrder(run.output, {"== checkpoint 1: signed in",
                               "user: Mira Solberg <mira.solberg@example.com>",
                               "role: admin",
                               "login state: LoggedIn",
                               "last private backup: none",
                               "== checkpoint 2: backed up to the private space",
                               "last private backup: 2",
                               "back up to the private space [",
                               "]: Started",
                               "]: Finished, stored",
                               "== checkpoint 4: listed",
                               "row: dorvannebiuserpersonalsetting | private |  | ",
                               "row: Team template ✓ | public | Settings for the whole team | ",
                               "]: Finished, 2 listed",
                               "== checkpoint 5: restored the private backup",
                               "]: Finished, saved as ",
                               "== checkpoint 6: deleted the private backup",
                               "]: Finished, deleted",
                               "== checkpoint 7: listed again",
                               "row: Team template ✓ | public | Settings for the whole team | ",
                               "]: Finished, 1 listed",
                               "== script done"});
    // After the delete the list shows the public backup alone, as the cloud keeps it.
    EXPECT_EQ(run.output.find("row: " + kPrivateName, run.output.find("== checkpoint 7")), std::string::npos)
        << run.output;
    const std::vector<Json::Value> stored = StoredResources();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["accessibility"].asString(), "public");

    // The restored archive is the one the sample made; the screenshot is a PNG.
    const std::string restored = After(run.output, "Finished, saved as ");
    EXPECT_EQ(ReadWholeFile(restored), ReadWholeFile(gui.UserDataDir() + "/gui-host/settings-sample.dat"));
    EXPECT_EQ(ReadWholeFile(screenshot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}
#endif
