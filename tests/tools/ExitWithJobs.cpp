// Returns 7 from main() with connector jobs in flight; prints "sandbox PATH"
// first and "leaving main" last.
//     exit_with_jobs paused AGENT_PORT   (nobody listens: the start-up query pauses)
//     exit_with_jobs busy AGENT_PORT CLOUD_PORT CA_FILE   (jobs blocked, running, queued)

#include "TestHost.h"

#include <DorvanNebiConnector/BackupRestoreComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>
#include <DorvanNebiConnector/DorvanNebiServicesComponent.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>

#include <wx/dir.h>

#include <iostream>
#include <string>

using namespace TestSupport;

namespace
{
constexpr int kExitCode = 7;

// Strict verification against the given authority, after the connector started.
void TrustAuthority(const std::string& caFile)
{
    Poco::Net::initializeSSL();
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", caFile,
                                                             Poco::Net::Context::VERIFY_STRICT, 9, false);
    Poco::Net::SSLManager::instance().initializeClient(nullptr, new Poco::Net::RejectCertificateHandler(false),
                                                       context);
}

int Busy(const std::string& caFile)
{
    TrustAuthority(caFile);
    DorvanNebiConnector* connector = DorvanNebiConnector::GetInstance();
    auto login = connector->GetLoginComponent();
    auto backup = connector->GetBackupRestoreComponent();
    if (!RunEventLoopUntil([&] { return login->GetLoginState() == LoggedIn; }))
    {
        std::cerr << "the agent reported nobody signed in" << std::endl;
        return 1;
    }
    int finished = 0;
    backup->m_sigBackupStatus.connect([&](BackupRestoreComponent::BackupStatus status) {
        finished += status.state == BackupRestoreComponent::Finished ? 1 : 0;
    });
    backup->m_sigRestoreStatus.connect([&](BackupRestoreComponent::RestoreStatus status) {
        finished += status.state == BackupRestoreComponent::Finished ? 1 : 0;
    });
    backup->m_sigListOfBackup.connect([&](wxString, std::vector<DorvanNebiResource>) { ++finished; });
    connector->GetServicesComponent()->m_sigServicesReceived.connect(
        [&](std::vector<DorvanNebiServiceInfo>) { ++finished; });

    // One worker stays blocked on the invite page, the other works through the queue.
    login->RequestInviteUser();
    const wxString archive = SandboxDir() + "/settings.zip";
    WriteFile(archive, std::string(64 * 1024, 'a'));
    for (int round = 0; round < 10; ++round)
    {
        backup->BackupToPrivateSpace(archive, false);
        backup->RestoreFromPublicSpace("r-1");
        backup->GetListOfBackup();
        connector->GetServicesComponent()->GetServices();
    }
    // Ends while a download streams into its partial file.
    const wxString downloads = UserDataDir() + "/Backup";
    auto downloading = [&downloads] { return wxDir::Exists(downloads) && wxDir(downloads).HasFiles("*.part"); };
    if (!RunEventLoopUntil([&] { return finished >= 2 && downloading(); }, std::chrono::seconds(30)))
    {
        std::cerr << "no download under way after two finished requests" << std::endl;
        return 1;
    }
    DorvanNebiConnectorContext::UninitializeDorvanNebiConnector();
    return kExitCode;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!(mode == "paused" && argc == 3) && !(mode == "busy" && argc == 5))
    {
        return 2;
    }
    StartTestHost(1, argv);
    std::cout << "sandbox " << SandboxDir().utf8_string() << std::endl;
    WriteCloudConfig("{\"quarlport\": \"" + std::string(argv[2]) + "\", \"nebidomain\": \"localhost\", " +
                     "\"nebiport\": \"" + (argc > 3 ? argv[3] : "443") + "\"}");
    DorvanNebiConnectorContext::InitializeDorvanNebiConnector();

    int status = kExitCode;
    if (mode == "busy")
    {
        status = Busy(argv[4]);
    }
    // Once the first attempt failed, the job waits a second before the next.
    else if (RunEventLoopUntil([] { return CountLogLines("Initial login Retry attempt: 1") > 0; }))
    {
        RunEventLoopFor(std::chrono::milliseconds(200));
    }
    else
    {
        std::cerr << "the start-up query never ran" << std::endl;
        return 3;
    }
    std::cout << "leaving main" << std::endl;
    return status;
}
