// dorvan-nebi-host: a small console host of the Dorvan Nebi connector, and
// a sample to copy from. Run it with --help for its commands.
//
// What a host does, in the order it happens here:
//   1. set up TLS for the cloud (HostApp.cpp);
//   2. InitializeDorvanNebiConnector() on the GUI thread from the first
//      turn of the application's main loop (HostApp.cpp);
//   3. connect slots to the components' signals (SignalPrinter.cpp);
//   4. call operations and match each result signal to the request id the
//      operation returned (Commands.cpp), while the event loop runs and
//      delivers them (Steps.cpp);
//   5. UninitializeDorvanNebiConnector() at the end (HostApp.cpp).

#include "HostApp.h"

#include "Commands.h"
#include "Console.h"
#include "SignalPrinter.h"

#include <CoreServices/GlobalUtils.h>
#include <CoreServices/Logger.h>
#include <CoreServices/SystemCertificates.h>
#include <CoreServices/SystemProxy.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <iostream>

namespace
{
// TLS is the host's business: POCO's default client context trusts the authority in
// caFile (PEM), or the system's when caFile is empty, and refuses what fails.
bool TrustCertificates(const wxString& caFile, wxString& error)
{
    if (!caFile.empty() && !wxFileName::FileExists(caFile))
    {
        error = "the CA certificate file " + caFile + " does not exist";
        return false;
    }
    Poco::Net::initializeSSL();
    try
    {
        // VERIFY_STRICT checks the chain and the host name always; the
        // relaxed mode skips the name check for loopback addresses.
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", caFile.utf8_string(),
                                   Poco::Net::Context::VERIFY_STRICT, 9, false);
        if (caFile.empty())
        {
            SystemCertificates::TrustSystemRoots(*context); // on Windows its "ROOT" store
        }
        Poco::Net::SSLManager::instance().initializeClient(nullptr, new Poco::Net::RejectCertificateHandler(false),
                                                           context);
    }
    catch (const Poco::Exception& e)
    {
        error = "cannot use " + (caFile.empty() ? wxString("the system's CA store") : caFile) + ": " +
                wxString::FromUTF8(e.displayText());
        return false;
    }
    return true;
}
} // namespace

// main(): makes the application object and runs it. On Windows it takes the
// command line as UTF-16, so that names in any script arrive whole.
wxIMPLEMENT_APP_CONSOLE(HostApp);

int HostApp::OnRun()
{
    wxString error;
    if (!ParseCommandLine(std::vector<wxString>(argv.GetArguments().begin() + 1, argv.GetArguments().end()),
                          m_command, error))
    {
        Console::Error(error + " (see --help)");
        return kExitUsage;
    }
    if (m_command.helpRequested)
    {
        std::cout << Usage().utf8_string();
        return 0;
    }
    if (m_command.name == "backup" && !wxFileName::FileExists(m_command.file))
    {
        Console::Error("no such file: " + m_command.file);
        return kExitUsage;
    }
    if (!TrustCertificates(m_command.caFile, error))
    {
        Console::Error(error);
        return kExitUsage;
    }
    SystemProxy::UseSystemProxy(); // https_proxy and no_proxy, if set
    UseLogFile();
    // The connector hands its results to the application's main loop: it
    // starts from the loop's first turn, when the loop is made and running.
    int status = 1;
    CallAfter([this, &status] {
        status = RunCommand();
        ExitMainLoop();
    });
    wxAppConsole::OnRun();
    return status;
}

int HostApp::OnExit()
{
    if (m_connectorStarted)
    {
        DorvanNebiConnectorContext::UninitializeDorvanNebiConnector();
    }
    Logging::SetSink(nullptr);
    return wxAppConsole::OnExit();
}

void HostApp::UseLogFile()
{
    // The connector logs every exchange; the transcript shows the signals.
    wxString path;
    if (!wxGetEnv("DORVAN_LOG_FILE", &path) || path.empty())
    {
        path = wxFileName(GlobalUtils::GetUserDataSubDir("dorvan-nebi-host"), "dorvan-nebi-host.log").GetFullPath();
    }
    if (!Logging::SetLogFile(path))
    {
        Console::Error("cannot write the log file " + path + "; the connector logs to stderr");
        return;
    }
    Logging::SetStderrEnabled(false);
    Console::Line("connector log: " + path);
    // Warnings and failures also go to wxLog, the host's own log (here the console).
    Logging::SetSink([](SeverityLevel, const char*, const char* function, long line, const std::string& message) {
        wxLogWarning("connector: %s:%ld %s", function, line, wxString::FromUTF8(message));
    }, SeverityWarning, Logging::SinkPlacement::BesideDefaultOutputs);
}

int HostApp::RunCommand()
{
    // The first use constructs the connector: it reads "quarlconfig.json"
    // beside this program and starts asking the agent who is signed in.
    DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
    m_connectorStarted = true;
    // Results arrive once the steps run the event loop: the slots miss nothing.
    const SignalPrinter printer;
    Steps steps{std::chrono::seconds(m_command.timeoutSeconds)};
    Commands commands(steps, m_command);
    commands.AddSteps();
    return steps.Run();
}
