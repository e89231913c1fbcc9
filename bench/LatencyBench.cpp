// Runs each small host operation many times against the agent and cloud
// stand-ins of the tests (plain HTTP and HTTPS on the loopback address) and
// reports, per operation, the time from the call to its final signal (p50 and
// p99) beside a floor: the same exchanges made directly with POCO from one
// thread, with the same TLS settings and servers. It also reports what each
// call costs the GUI thread (the time until it returns) and how long
// InitializeDorvanNebiConnector() takes with no agent listening.
//
//     latency_bench [COUNT]      COUNT runs of each operation (default 200;
//                                start-ups at most 30, a process each)
//
// Where the time goes shows in the floor's parts: the token fetch from the
// agent that precedes every cloud request, then the cloud exchange with its
// TLS handshake (each request has a connection of its own).

#include "LoopbackServer.h"
#include "TestHost.h"
#include "TestTls.h"

#include <DorvanNebiConnector/BackupRestoreComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>
#include <DorvanNebiConnector/DorvanNebiServicesComponent.h>

#include <CoreServices/GlobalUtils.h>
#include <CoreServices/Logger.h>

#include <Poco/Net/FilePartSource.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>

#include <wx/filefn.h>
#include <wx/filename.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdio.h> // popen
#include <time.h>  // clock_gettime
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace TestSupport;
using Clock = std::chrono::steady_clock;

namespace
{
const char kLoginPath[] = "/api/v1/nebilogin";
const char kServicesPath[] = "/api/v1/nebiservices";
const char kUploadPath[] = "/api/clientapp/v1/resource";
const char kPrivateBackupPath[] = "/api/clientapp/v1/resource/dorvannebiuserpersonalsetting/";
const char kListPath[] = "/api/clientapp/v1/resources/dorvannebiusersettingresource";
const char kDeletePath[] = "/api/clientapp/v1/resource/r-1/";
constexpr std::size_t kArchiveSize = 400 * 1000;
const std::chrono::seconds kOperationLimit(60);
// Start-ups are measured in processes of their own, at most this many.
constexpr int kStartupRuns = 30;
// Before each operation: the previous one's clean-up takes well under this.
const std::chrono::milliseconds kSettle(3);

double Microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// The processor time this thread has used, in microseconds: beside the
// time a call takes, what it cost the thread itself (the rest is time the
// thread waited for a processor, as when a worker it woke runs first).
double ThreadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Samples in microseconds.
struct Samples
{
    std::vector<double> values;

    double Percentile(double p) const
    {
        if (values.empty())
        {
            return 0;
        }
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
        return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
    }
};

struct Row
{
    std::string name;
    Samples total; // call to final signal
    Samples call;  // call to return, on the GUI thread
    Samples callCpu; // the GUI thread's processor time in that call
    Samples floor; // the same exchanges made directly
};

// Runs start (which calls the operation and returns whether it started), then
// the event loop until done() holds; records both times. The event loop runs
// a short while first, so that the workers have finished what the previous
// operation left them (its clean-up after the final signal): what is measured
// is this operation alone, as a host that does one thing at a time sees it.
void TimeOperation(Row& row, const std::function<bool()>& start, const std::function<bool()>& done)
{
    RunEventLoopFor(kSettle);
    const double cpuBegin = ThreadCpuMicroseconds();
    const Clock::time_point begin = Clock::now();
    if (!start())
    {
        throw std::runtime_error(row.name + ": the operation did not start");
    }
    const Clock::time_point returned = Clock::now();
    row.callCpu.values.push_back(ThreadCpuMicroseconds() - cpuBegin);
    if (!RunEventLoopUntil(done, kOperationLimit))
    {
        throw std::runtime_error(row.name + ": no final signal");
    }
    row.call.values.push_back(Microseconds(returned - begin));
    row.total.values.push_back(Microseconds(Clock::now() - begin));
}

// Times the floor from the same idle start as the operation (TimeOperation).
void TimeFloor(Row& row, const std::function<void()>& exchanges)
{
    RunEventLoopFor(kSettle);
    const Clock::time_point begin = Clock::now();
    exchanges();
    row.floor.values.push_back(Microseconds(Clock::now() - begin));
}

// The direct exchanges, as the connector makes them: a connection each.
void CheckOk(const Poco::Net::HTTPResponse& response, const char* what)
{
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
    {
        throw std::runtime_error(std::string(what) + ": status " + std::to_string(response.getStatus()));
    }
}

void AgentGet(unsigned short port, const char* path)
{
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    Poco::NullOutputStream sink;
    Poco::StreamCopier::copyStream(session.receiveResponse(response), sink);
    CheckOk(response, path);
}

void CloudExchange(unsigned short port, const std::string& method, const char* path,
                   const std::function<void(Poco::Net::HTTPSClientSession&, Poco::Net::HTTPRequest&)>& send,
                   const std::function<void(std::istream&)>& receive)
{
    Poco::Net::HTTPSClientSession session("localhost", port);
    Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
    request.set("Authorization", "Bearer s");
    request.set("apikey", "k");
    send(session, request);
    Poco::Net::HTTPResponse response;
    receive(session.receiveResponse(response));
    CheckOk(response, path);
}

void SendBare(Poco::Net::HTTPSClientSession& session, Poco::Net::HTTPRequest& request)
{
    session.sendRequest(request);
}

void Discard(std::istream& body)
{
    Poco::NullOutputStream sink;
    Poco::StreamCopier::copyStream(body, sink);
}

std::string MakeContent(std::size_t size)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    }
    return content;
}

// One start-up in this process: the time from the call of
// InitializeDorvanNebiConnector() to the first login state and the time until
// the call returned, printed in microseconds.
// With waitForState false (no agent listening: the state stays LoggedOut and
// no signal comes) only the second figure is measured; the first is 0.
int MeasureStartup(unsigned short agentPort, bool waitForState)
{
    WriteCloudConfig("{\"quarlport\": \"" + std::to_string(agentPort) + "\"}");
    // The connector's folders in the user data directory exist, as any run
    // but the very first finds them (that one creates them, once).
    for (const char* folder : {"dorvannebiconnector", "Backup"})
    {
        wxFileName::Mkdir(UserDataDir() + "/" + folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    }
    if (waitForState)
    {
        // A host sets up TLS before it starts the connector, which then
        // finds OpenSSL initialised. Without an agent the first call is
        // measured in a process where nothing is set up yet: the worst case.
        TrustTestAuthority();
    }
    bool reported = false;
    const Clock::time_point begin = Clock::now();
    if (!DorvanNebiConnectorContext::InitializeDorvanNebiConnector())
    {
        return 1;
    }
    const Clock::time_point returned = Clock::now();
    if (!waitForState)
    {
        std::printf("0 %.1f\n", Microseconds(returned - begin));
        DorvanNebiConnectorContext::UninitializeDorvanNebiConnector();
        return 0;
    }
    boost::signals2::scoped_connection connection =
        DorvanNebiConnector::GetInstance()->GetLoginComponent()->m_sigLoginStateChanged.connect(
            [&](LoginState) { reported = true; });
    if (!RunEventLoopUntil([&] { return reported; }, kOperationLimit))
    {
        return 1;
    }
    std::printf("%.1f %.1f\n", Microseconds(Clock::now() - begin), Microseconds(returned - begin));
    DorvanNebiConnectorContext::UninitializeDorvanNebiConnector();
    return 0;
}

void RunStartupChild(const std::string& program, const char* mode, unsigned short agentPort, Row& row)
{
    const std::string command = "'" + program + "' " + mode + " " + std::to_string(agentPort);
    FILE* child = popen(command.c_str(), "r");
    double total = 0;
    double call = 0;
    const bool read = child && std::fscanf(child, "%lf %lf", &total, &call) == 2;
    if (!child || pclose(child) != 0 || !read)
    {
        throw std::runtime_error("a start-up run failed");
    }
    row.total.values.push_back(total);
    row.call.values.push_back(call);
}

void PrintRow(const Row& row)
{
    const double p50 = row.total.Percentile(50);
    const double floor50 = row.floor.Percentile(50);
    std::printf("%-22s %9.0f %9.0f %9.0f %9.0f %7.2f %10.1f %10.1f %10.1f\n", row.name.c_str(), p50,
                row.total.Percentile(99), floor50, row.floor.Percentile(99), floor50 > 0 ? p50 / floor50 : 0.0,
                row.call.Percentile(50), row.call.Percentile(99), row.callCpu.Percentile(50));
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 2 ? argv[1] : "";
    const bool startupChild = mode == "--startup" || mode == "--initialize" || mode == "--startup-floor";
    const int count = argc > 1 && !startupChild ? std::max(1, std::stoi(argv[1])) : 200;
    StartTestHost(1, argv);
    Logging::SetStderrEnabled(false);
    if (mode == "--startup-floor")
    {
        // The start-up's floor: the agent's request made directly, as the
        // first exchange of a process of its own that has set up TLS.
        TrustTestAuthority();
        const Clock::time_point begin = Clock::now();
        AgentGet(static_cast<unsigned short>(std::stoi(argv[2])), kLoginPath);
        std::printf("%.1f 0\n", Microseconds(Clock::now() - begin));
        StopTestHost();
        return 0;
    }
    if (startupChild)
    {
        const int status = MeasureStartup(static_cast<unsigned short>(std::stoi(argv[2])), mode == "--startup");
        StopTestHost();
        return status;
    }
    TrustTestAuthority();

    const std::string content = MakeContent(kArchiveSize);
    const wxString archive = SandboxDir() + "/settings.zip";
    WriteFile(archive, content);
    const std::string restoreDir = SandboxDir().utf8_string() + "/floor-restore.zip";

    LoopbackServer agent;
    agent.Route(kLoginPath, Reply::Json("{\"isLoginSuccess\":\"yes\",\"signintime\":\"2026-03-04T05:06:07\","
                                        "\"sessionid\":\"s-1\",\"name\":\"Ada\",\"email\":\"ada@example.com\","
                                        "\"userrole\":\"admin\",\"apiKey\":\"k\",\"apiSceret\":\"s\"}"));
    agent.Route(kServicesPath, Reply::Json("[{\"serviceid\":\"svc-1\",\"servicename\":\"Remote Backup\","
                                           "\"description\":\"d\",\"url\":\"https://nebi.example/backup\"}]"));
    LoopbackServer cloud(ServerTlsContext());
    cloud.Route(kUploadPath, Reply::Json("{\"resourceid\":\"r-1\"}"));
    cloud.Route(kListPath, Reply::Json("{\"response\":[{\"resourceid\":\"r-1\",\"resourcename\":\"Mine\","
                                       "\"description\":\"\",\"accessibility\":\"private\"}],\"count\":1}"));
    cloud.Route(kPrivateBackupPath, Reply::Status(200, content));
    cloud.Route(kDeletePath, Reply::Json("{}"));
    WriteCloudConfig("{\"quarlport\": \"" + std::to_string(agent.Port()) +
                     "\", \"nebidomain\": \"localhost\", \"nebiport\": \"" + std::to_string(cloud.Port()) + "\"}");
    const unsigned short agentPort = agent.Port();
    const unsigned short cloudPort = cloud.Port();

    try
    {
        // Start-up to the first login state: the state is reported only when
        // it changes, so each start-up runs in a process of its own.
        Row startup{"start-up to login", {}, {}, {}, {}};
        for (int i = 0; i < std::min(count, kStartupRuns); ++i)
        {
            RunStartupChild(argv[0], "--startup", agentPort, startup);
            Row floor{"", {}, {}, {}, {}};
            RunStartupChild(argv[0], "--startup-floor", agentPort, floor);
            startup.floor.values.push_back(floor.total.values.front());
        }
        if (!DorvanNebiConnectorContext::InitializeDorvanNebiConnector() ||
            !RunEventLoopUntil([] { return DorvanNebiConnector::GetInstance()->GetLoginComponent()->GetLoginState() ==
                                           LoggedIn; }, kOperationLimit))
        {
            throw std::runtime_error("the connector did not start");
        }

        DorvanNebiConnector& connector = *DorvanNebiConnector::GetInstance();
        DorvanNebiLoginComponent& login = *connector.GetLoginComponent();
        DorvanNebiServicesComponent& services = *connector.GetServicesComponent();
        BackupRestoreComponent& backups = *connector.GetBackupRestoreComponent();

        // The token is fetched synchronously (on a worker, in the connector).
        Row token{"token (synchronous)", {}, {}, {}, {}};
        Row servicesRow{"services", {}, {}, {}, {}};
        Row backup{"backup 400 KB", {}, {}, {}, {}};
        Row list{"list", {}, {}, {}, {}};
        Row restore{"restore 400 KB", {}, {}, {}, {}};
        Row remove{"delete", {}, {}, {}, {}};
        Row cloudOnly{"floor part: cloud GET", {}, {}, {}, {}};
        // Deleted as a host deletes: the resource the list delivered.
        DorvanNebiResource listedResource;
        for (int i = 0; i < count; ++i)
        {
            TimeOperation(
                token, [&] { return !login.GetLoginToken().first.empty(); }, [] { return true; });
            TimeFloor(token, [&] { AgentGet(agentPort, kLoginPath); });

            bool delivered = false;
            boost::signals2::scoped_connection connection =
                services.m_sigServicesReceived.connect([&](std::vector<DorvanNebiServiceInfo> received) {
                    delivered = !received.empty();
                });
            TimeOperation(
                servicesRow, [&] { return services.GetServices(); }, [&] { return delivered; });
            connection.disconnect();
            TimeFloor(servicesRow, [&] { AgentGet(agentPort, kServicesPath); });

            bool finished = false;
            connection = backups.m_sigBackupStatus.connect([&](BackupRestoreComponent::BackupStatus status) {
                finished = status.state == BackupRestoreComponent::Finished &&
                           status.error == BackupRestoreComponent::NoError;
            });
            TimeOperation(
                backup, [&] { return !backups.BackupToPrivateSpace(archive, false).empty(); }, [&] { return finished; });
            connection.disconnect();
            TimeFloor(backup, [&] {
                AgentGet(agentPort, kLoginPath);
                CloudExchange(
                    cloudPort, Poco::Net::HTTPRequest::HTTP_POST, kUploadPath,
                    [&](Poco::Net::HTTPSClientSession& session, Poco::Net::HTTPRequest& request) {
                        Poco::Net::HTMLForm form;
                        form.setEncoding(Poco::Net::HTMLForm::ENCODING_MULTIPART);
                        form.set("accessibility", "private");
                        form.set("type", "dorvannebiusersettingresource");
                        form.addPart("file", new Poco::Net::FilePartSource(archive.utf8_string()));
                        form.prepareSubmit(request);
                        form.write(session.sendRequest(request));
                    },
                    Discard);
            });

            bool listed = false;
            connection = backups.m_sigListOfBackup.connect([&](wxString, std::vector<DorvanNebiResource> resources) {
                listed = !resources.empty();
                if (listed)
                {
                    listedResource = resources.front();
                }
            });
            TimeOperation(
                list, [&] { return !backups.GetListOfBackup().empty(); }, [&] { return listed; });
            connection.disconnect();
            TimeFloor(list, [&] {
                AgentGet(agentPort, kLoginPath);
                CloudExchange(cloudPort, Poco::Net::HTTPRequest::HTTP_GET, kListPath, SendBare, Discard);
            });
            TimeFloor(cloudOnly, [&] {
                CloudExchange(cloudPort, Poco::Net::HTTPRequest::HTTP_GET, kListPath, SendBare, Discard);
            });

            wxString restored;
            connection = backups.m_sigRestoreStatus.connect([&](BackupRestoreComponent::RestoreStatus status) {
                if (status.state == BackupRestoreComponent::Finished && status.error == BackupRestoreComponent::NoError)
                {
                    restored = status.filePath;
                }
            });
            TimeOperation(
                restore, [&] { return !backups.RestoreFromPrivateSpace().empty(); }, [&] { return !restored.empty(); });
            connection.disconnect();
            wxRemoveFile(restored);
            TimeFloor(restore, [&] {
                AgentGet(agentPort, kLoginPath);
                CloudExchange(cloudPort, Poco::Net::HTTPRequest::HTTP_GET, kPrivateBackupPath, SendBare,
                              [&](std::istream& body) {
                                  std::ofstream file(restoreDir, std::ios::binary | std::ios::trunc);
                                  Poco::StreamCopier::copyStream(body, file);
                              });
            });

            bool deleted = false;
            connection = backups.m_sigDeleteResult.connect([&](wxString, wxString, bool ok) { deleted = ok; });
            TimeOperation(
                remove, [&] { return !backups.Delete(listedResource).empty(); }, [&] { return deleted; });
            connection.disconnect();
            TimeFloor(remove, [&] {
                AgentGet(agentPort, kLoginPath);
                CloudExchange(cloudPort, Poco::Net::HTTPRequest::HTTP_DELETE, kDeletePath, SendBare, Discard);
            });
        }

        // The cost of InitializeDorvanNebiConnector() on the GUI thread with
        // no agent listening (its port closed): the first call in a process,
        // and calls again after UninitializeDorvanNebiConnector().
        DorvanNebiConnectorContext::UninitializeDorvanNebiConnector();
        agent.Stop();
        Row firstInitialize{"first", {}, {}, {}, {}};
        for (int i = 0; i < std::min(count, kStartupRuns); ++i)
        {
            RunStartupChild(argv[0], "--initialize", agentPort, firstInitialize);
        }
        Samples initialize;
        for (int i = 0; i < count; ++i)
        {
            const Clock::time_point begin = Clock::now();
            DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
            initialize.values.push_back(Microseconds(Clock::now() - begin));
            DorvanNebiConnectorContext::UninitializeDorvanNebiConnector();
        }

        // A part of the GUI thread's share: the request id each call makes.
        Samples requestId;
        for (int i = 0; i < count; ++i)
        {
            RunEventLoopFor(kSettle);
            const Clock::time_point begin = Clock::now();
            const wxString id = GlobalUtils::GetUUID();
            requestId.values.push_back(Microseconds(Clock::now() - begin));
        }

        std::printf("latency of small operations, %d runs each, microseconds (call to final signal)\n", count);
        std::printf("%-22s %9s %9s %9s %9s %7s %10s %10s %10s\n", "operation", "p50", "p99", "floor p50",
                    "floor p99", "ratio", "call p50", "call p99", "call cpu");
        for (const Row* row : {&startup, &token, &servicesRow, &backup, &list, &restore, &remove})
        {
            PrintRow(*row);
        }
        std::printf("%-22s %9s %9s %9.0f %9.0f\n", cloudOnly.name.c_str(), "", "", cloudOnly.floor.Percentile(50),
                    cloudOnly.floor.Percentile(99));
        std::printf("(floor: the same exchanges with POCO from one thread; the token fetch from the agent "
                    "precedes each cloud request; call p50, p99: time on the GUI thread until the call returns; call cpu: the GUI thread's own processor time in it, p50)\n");
        std::printf("of a call's time on the GUI thread, making its request id: p50 %.1f us, p99 %.1f us\n",
                    requestId.Percentile(50), requestId.Percentile(99));
        std::printf("InitializeDorvanNebiConnector() with no agent listening: first in a process, TLS not yet set up, p50 %.0f us, "
                    "p99 %.0f us; again p50 %.0f us, p99 %.0f us\n",
                    firstInitialize.call.Percentile(50), firstInitialize.call.Percentile(99),
                    initialize.Percentile(50), initialize.Percentile(99));
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "latency_bench: %s\n%s", e.what(), LogText().c_str());
        return 1;
    }
    cloud.Stop();
    StopTestHost();
    return 0;
}
