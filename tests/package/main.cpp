// Starts the connector in a console application, reads the login state and
// the role texts through the public interface, and stops it again.

#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiConnectorComponent.h>
#include <DorvanNebiConnector/DorvanNebiLoginComponent.h>

#include <wx/app.h>
#include <wx/init.h>

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    wxApp::SetInstance(new wxAppConsole());
    wxEntryStart(argc, argv);

    DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
    auto login = DorvanNebiConnector::GetInstance()->GetLoginComponent();
    const bool loggedOut = login->GetLoginState() == LoggedOut;
    const bool rolesOk = DorvanNebiConnectorTypes::ToString(DorvanNebiConnectorTypes::FromString("admin")) == "admin";
    // The installed version header and the loaded library agree.
    const bool versionOk =
        std::string(DorvanNebiConnectorContext::GetDorvanNebiConnectorVersion()) == DORVAN_NEBI_CONNECTOR_VERSION_STRING;
    DorvanNebiConnectorContext::UninitializeDorvanNebiConnector();

    std::cout << "package host: connector started, " << (loggedOut ? "logged out" : "logged in")
              << ", role texts " << (rolesOk ? "ok" : "WRONG") << ", version "
              << DorvanNebiConnectorContext::GetDorvanNebiConnectorVersion() << (versionOk ? "" : " WRONG") << std::endl;
    // Returning runs the connector's exit handler, which stops its workers.
    // The application object is left to the end of the process: this host
    // runs no main loop of the application's, so nothing tells the connector
    // the object is going away.
    return loggedOut && rolesOk && versionOk ? 0 : 1;
}
