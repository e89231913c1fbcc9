// The end of a host's process with connector jobs in flight: it ends at once,
// with the status the host chose and without a sanitizer's report; the jobs
// are neither waited for nor allowed to hang or crash the exit, and nothing
// is delivered to an application object that is gone.

#include "AgentFixture.h"
#include "Processes.h"
#include "TestTls.h"

#include <CoreServices/GlobalUtils.h>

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

// Text that shows a sanitizer or the system found fault with a process.
bool HasFaultReport(const std::string& output)
{
    for (const char* marker : {"Sanitizer", "runtime error:", "Segmentation fault", "Aborted", "terminate called"})
    {
        if (output.find(marker) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    {
        ++count;
    }
    return count;
}

// Runs exit_with_jobs to its end (a host still running a minute later is
// taken for hung and killed); checks that it left no partial download, and
// removes the sandbox it made.
EndToEnd::HostResult RunExitingHost(const std::vector<std::string>& arguments)
{
    EndToEnd::ChildProcess host(HelperProgram("exit_with_jobs").utf8_string(), arguments);
    EndToEnd::HostResult result;
    result.status = host.WaitForExit(std::chrono::seconds(60));
    result.output = host.Output();
    EXPECT_NE(result.output.find("leaving main"), std::string::npos) << result.output;
    EXPECT_FALSE(HasFaultReport(result.output)) << result.output;
    const std::string sandboxLine = result.output.substr(0, result.output.find('\n'));
    EXPECT_EQ(sandboxLine.rfind("sandbox ", 0), 0u) << result.output;
    if (sandboxLine.rfind("sandbox ", 0) == 0)
    {
        const std::filesystem::path sandbox = std::filesystem::u8path(sandboxLine.substr(8));
        // A download cut off at exit leaves no partial file behind.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(sandbox / "userdata" / "Backup", ignored))
        {
            EXPECT_EQ(entry.path().extension(), ".zip") << entry.path();
        }
        std::filesystem::remove_all(sandbox, ignored);
    }
    return result;
}
} // namespace

// On Windows the connector's exit handler runs when the workers have already
// been ended; one that waited in a pause must not make the exit wait for it.
TEST(ProcessExit, EndsWhileTheStartupQueryPausesBetweenAttempts)
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const unsigned short nobody = socket.address().port();
    socket.close();
    const EndToEnd::HostResult host = RunExitingHost({"paused", std::to_string(nobody)});
    EXPECT_EQ(host.status, kExitCode) << host.output;
}

// One job blocked on an agent page that never answers, a download streaming,
// and many jobs waiting in the queue when main() returns.
TEST(ProcessExit, EndsCleanlyWithJobsInFlight)
{
    LoopbackServer agent;
    LoopbackServer cloud(ServerTlsContext());
    // The credentials come slowly: a cloud job running at exit is most likely
    // still waiting for them, and would then open its TLS connection while
    // the process is being torn down.
    agent.Route("/api/v1/nebilogin", Slow(Reply::Json(SignedInRecord()), std::chrono::milliseconds(300)));
    agent.Route("/api/v1/nebiinviteuserui", Slow(Reply::Json("{}"), std::chrono::minutes(10)));
    agent.Route("/api/v1/nebiservices", Slow(Reply::Json("[]"), std::chrono::milliseconds(100)));
    cloud.Route("/api/clientapp/v1/resource",
                Slow(Reply::Json("{\"resourceid\":\"r-1\"}"), std::chrono::milliseconds(150)));
    cloud.Route(kListPath, Slow(Reply::Json("{\"response\":[]}"), std::chrono::milliseconds(150)));
    cloud.RouteRaw("/api/clientapp/v1/resource/r-1/", Trickle(4096, 20, std::chrono::milliseconds(50)));

    const EndToEnd::HostResult host = RunExitingHost(
        {"busy", std::to_string(agent.Port()), std::to_string(cloud.Port()), TestAuthorityFile().utf8_string()});
    EXPECT_EQ(host.status, kExitCode) << host.output;
    EXPECT_EQ(agent.RequestCount("/api/v1/nebiinviteuserui"), 1u);
    // The queue was not worked off at exit: most of the 40 requests never went
    // out.
    EXPECT_GE(cloud.Requests().size(), 2u);
    EXPECT_LT(cloud.Requests().size() + agent.RequestCount("/api/v1/nebiservices"), 20u);
#ifndef _WIN32
    // The job waiting for the page did not outlive the exit: its connection
    // was cut and its exchange ended (logged on the console). On Windows the
    // process's other threads are gone before the exit handlers run.
    EXPECT_NE(host.output.find("HTTPRequest /api/v1/nebiinviteuserui exception", host.output.find("leaving main")),
              std::string::npos)
        << host.output;
#endif
}

// A GUI host (wxIMPLEMENT_APP, under an X server) closes its main window
// during a large upload, during a download, and while the agent's login page
// does not answer: wxEntry destroys the application object with the job under
// way. Every run ends with the host's own status, and the connector stopped
// delivering before the object was destroyed.
TEST(ProcessExit, GuiHostClosesItsWindowDuringAJob)
{
#ifdef _WIN32
    GTEST_SKIP() << "the GUI host needs an X server; the Windows build has the "
                    "wxWidgets base library only";
#else
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const int runs = 4; // each start of a GUI program takes seconds there
#else
    const int runs = 15;
#endif
    LoopbackServer agent;
    LoopbackServer cloud(ServerTlsContext());
    // The login page never comes; the upload is read and the download sent
    // slowly: all are still under way when the window closes.
    agent.Route("/api/v1/nebiloginui", Slow(Reply::Json("{}"), std::chrono::minutes(10)));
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

    // The host's copy beside its own "quarlconfig.json", as a host is installed.
    const std::filesystem::path sandbox =
        std::filesystem::temp_directory_path() / ("dorvan-nebi-close-window-" + GlobalUtils::GetUUID().ToStdString());
    std::filesystem::create_directories(sandbox / "bin");
    const std::filesystem::path program = sandbox / "bin" / "close_window_with_jobs";
    std::filesystem::copy_file(HelperProgram("close_window_with_jobs").utf8_string(), program);
    EndToEnd::WriteWholeFile((sandbox / "bin" / "quarlconfig.json").u8string(),
                             "{\"quarlport\": \"" + std::to_string(agent.Port()) +
                                 "\", \"nebidomain\": \"localhost\", " + "\"nebiport\": \"" +
                                 std::to_string(cloud.Port()) + "\"}");

    // One X server for every run. The login run needs nobody signed in, the
    // others somebody: the agent's record changes between the modes.
    const std::string script = "for mode in upload download login; do\n"
                               "  [ $mode = login ] && : > \"$SANDBOX/signed-out\"\n"
                               "  run=0; while [ $run -lt $RUNS ]; do\n"
                               "    rm -f \"$DORVAN_LOG_FILE\"\n"
                               "    timeout -s KILL 60 \"$HOST\" $mode \"$CA\" 2>&1\n"
                               "    echo \"== $mode run $run status $?\"; run=$((run + 1))\n"
                               "  done\n"
                               "done\n";
    const std::map<std::string, std::string> environment = {{"DORVAN_USER_DATA_DIR", (sandbox / "userdata").u8string()},
                                                            {"DORVAN_LOG_FILE", (sandbox / "connector.log").u8string()},
                                                            {"SANDBOX", sandbox.u8string()},
                                                            {"HOST", program.u8string()},
                                                            {"CA", TestAuthorityFile().utf8_string()},
                                                            {"RUNS", std::to_string(runs)}};
    agent.Route("/api/v1/nebilogin", [&sandbox](const RecordedRequest&) {
        return Reply::Json(std::filesystem::exists(sandbox / "signed-out") ? SignedOutRecord() : SignedInRecord());
    });
    // xvfb-run -a looks for a free display from the given number on: from one
    // of this process's own, so that tests running side by side do not race.
    EndToEnd::ChildProcess xvfb(
        "xvfb-run", {"-a", "-n", std::to_string(100 + Poco::Process::id() % 5000), "sh", "-c", script}, environment);
    EXPECT_EQ(xvfb.WaitForExit(std::chrono::minutes(9)), 0);
    const std::string output = xvfb.Output();
    EXPECT_EQ(Count(output, " status 5\n"), 3u * runs) << output; // the host's own status
    EXPECT_EQ(Count(output, "delivery stopped before the application object was destroyed: yes"), 3u * runs) << output;
    // The upload's and the download's last status came after delivery stopped.
    EXPECT_EQ(Count(output, "upload: the cut job's result was dropped: yes"), static_cast<std::size_t>(runs)) << output;
    EXPECT_EQ(Count(output, "download: the cut job's result was dropped: yes"), static_cast<std::size_t>(runs))
        << output;
    EXPECT_FALSE(HasFaultReport(output)) << output;
    std::error_code ignored;
    std::filesystem::remove_all(sandbox, ignored);
#endif
}
