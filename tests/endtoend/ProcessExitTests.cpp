// A host's process ending with connector jobs in flight: at once, with the
// host's status, no fault report, and nothing delivered to a dead host.

#include "AgentFixture.h"
#include "Processes.h"
#include "TestTls.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Process.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace TestSupport;

namespace
{
constexpr int kExitCode = 7; // exit_with_jobs's own
const char kListPath[] = "/api/clientapp/v1/resources/dorvannebiusersettingresource";

Reply Slow(Reply reply, std::chrono::milliseconds delay)
{
    reply.delay = delay;
    return reply;
}

// An answer sent slowly, block by block.
LoopbackServer::RawHandler Trickle(std::size_t blockSize, int blocks, std::chrono::milliseconds pause)
{
    return [=](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
        const std::string block(blockSize, 'z');
        response.setContentLength(static_cast<std::streamsize>(blockSize * blocks));
        std::ostream& body = response.send();
        for (int i = 0; i < blocks && body; ++i)
        {
            body << block << std::flush;
            std::this_thread::sleep_for(pause);
        }
    };
}

void ExpectNoFaultReport(const std::string& output)
{
    for (const char* marker : {"Sanitizer", "runtime error:", "Segmentation fault", "Aborted", "terminate called"})
    {
        EXPECT_EQ(output.find(marker), std::string::npos) << output;
    }
}

// Used by the GUI exit test, which Windows builds leave out.
[[maybe_unused]] std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    {
        ++count;
    }
    return count;
}

// Runs exit_with_jobs (killed as hung after a minute); no partial download
// may be left in the sandbox it names first.
EndToEnd::HostResult RunExitingHost(const std::vector<std::string>& arguments)
{
    const EndToEnd::HostResult result =
        EndToEnd::RunToEnd(HelperProgram("exit_with_jobs").utf8_string(), arguments, {}, std::chrono::seconds(60));
    EXPECT_EQ(result.status, kExitCode) << result.output;
    EXPECT_NE(result.output.find("leaving main"), std::string::npos) << result.output;
    ExpectNoFaultReport(result.output);
    EXPECT_EQ(result.output.rfind("sandbox ", 0), 0u) << result.output;
    const auto sandbox = std::filesystem::u8path(result.output.substr(8, result.output.find('\n') - 8));
    std::error_code ignored;
#ifndef _WIN32
    // On Windows the process's other threads are gone before the exit
    // handlers run: a cut download's partial file stays until a later
    // start-up removes it as stale.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox / "userdata" / "Backup", ignored))
    {
        EXPECT_EQ(entry.path().extension(), ".zip") << entry.path();
    }
#endif
    std::filesystem::remove_all(sandbox, ignored);
    return result;
}
} // namespace

// The exit must not wait for a job pausing between two attempts.
TEST(ProcessExit, EndsWhileTheStartupQueryPausesBetweenAttempts)
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const unsigned short nobody = socket.address().port();
    socket.close();
    RunExitingHost({"paused", std::to_string(nobody)});
}

// One job blocked on an agent page that never answers, a download streaming,
// and many jobs waiting in the queue when main() returns.
TEST(ProcessExit, EndsCleanlyWithJobsInFlight)
{
    LoopbackServer agent;
    LoopbackServer cloud(ServerTlsContext());
    // Slow credentials: a cloud job at exit opens its TLS connection during the teardown.
    agent.Route("/api/v1/nebilogin", Slow(Reply::Json(SignedInRecord()), std::chrono::milliseconds(300)));
    agent.Route("/api/v1/nebiinviteuserui", Slow(Reply::Json("{}"), std::chrono::minutes(10)));
    agent.Route("/api/v1/nebiservices", Slow(Reply::Json("[]"), std::chrono::milliseconds(100)));
    cloud.Route("/api/clientapp/v1/resource",
                Slow(Reply::Json("{\"resourceid\":\"r-1\"}"), std::chrono::milliseconds(150)));
    cloud.Route(kListPath, Slow(Reply::Json("{\"response\":[]}"), std::chrono::milliseconds(150)));
    cloud.RouteRaw("/api/clientapp/v1/resource/r-1/", Trickle(4096, 20, std::chrono::milliseconds(50)));

    const EndToEnd::HostResult host = RunExitingHost(
        {"busy", std::to_string(agent.Port()), std::to_string(cloud.Port()), TestAuthorityFile().utf8_string()});
    EXPECT_EQ(agent.RequestCount("/api/v1/nebiinviteuserui"), 1u);
    // The queue was not worked off at exit: most of the 40 requests never went out.
    EXPECT_GE(cloud.Requests().size(), 2u);
    EXPECT_LT(cloud.Requests().size() + agent.RequestCount("/api/v1/nebiservices"), 20u);
#ifndef _WIN32
    // The job waiting for the page was cut at exit (on Windows its thread is already gone).
    EXPECT_NE(host.output.find("HTTPRequest /api/v1/nebiinviteuserui exception", host.output.find("leaving main")),
              std::string::npos)
        << host.output;
#endif
}

// A GUI host closes its main window during an upload or a download: each run
// ends with its own status, the cut job's result dropped before wxEntry
// destroyed the application object.
TEST(ProcessExit, GuiHostClosesItsWindowDuringAJob)
{
#ifdef _WIN32
    GTEST_SKIP() << "the Windows build has the wxWidgets base library only";
#else
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const int runs = 4; // each start of a GUI program takes seconds there
#else
    const int runs = 15;
#endif
    LoopbackServer agent;
    LoopbackServer cloud(ServerTlsContext());
    agent.Route("/api/v1/nebilogin", Reply::Json(SignedInRecord()));
    cloud.Route(kListPath, Reply::Json("{\"response\":[]}"));
    cloud.RouteRaw("/api/clientapp/v1/resource",
                   [](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
                       char block[64 * 1024];
                       while (request.stream().read(block, sizeof(block)) || request.stream().gcount() > 0)
                       {
                           std::this_thread::sleep_for(std::chrono::milliseconds(5));
                       }
                       response.setContentType("application/json");
                       response.send() << "{\"resourceid\":\"r-1\"}";
                   });
    cloud.RouteRaw("/api/clientapp/v1/resource/dorvannebiuserpersonalsetting/",
                   Trickle(64 * 1024, 200, std::chrono::milliseconds(5)));

    // One X server for every run: "$0" HOST, "$1" CA_FILE, "$2" runs.
    const std::string script = "for mode in upload download; do\n"
                               "  run=0; while [ $run -lt $2 ]; do\n"
                               "    rm -f \"$DORVAN_LOG_FILE\"\n"
                               "    timeout -s KILL 60 \"$0\" $mode \"$1\" 2>&1\n"
                               "    echo \"== $mode run $run status $?\"; run=$((run + 1))\n"
                               "  done\n"
                               "done\n";
    EndToEnd::Host host("close_window_with_jobs");
    host.Configure(agent.Port(), cloud.Port());
    // A display number of this process's own: tests side by side do not race.
    const EndToEnd::HostResult xvfb =
        host.Run({TestAuthorityFile().utf8_string(), std::to_string(runs)},
                 {"xvfb-run", "-a", "-n", std::to_string(100 + Poco::Process::id() % 5000), "sh", "-c", script},
                 std::chrono::minutes(9));
    EXPECT_EQ(xvfb.status, 0);
    const std::string& output = xvfb.output;
    EXPECT_EQ(Count(output, " status 5\n"), 2u * runs) << output; // the host's own status
    EXPECT_EQ(Count(output, "delivery stopped, the cut job's result dropped: yes"), 2u * runs) << output;
    ExpectNoFaultReport(output);
#endif
}
