// A GUI host built against the installed package, as a desktop application
// is: wxIMPLEMENT_APP, a frame with a few controls, the connector's headers.
// It starts the connector, asks for the catalogue of services (one signal
// arrives, whether or not an agent answers), shows it and closes its window;
// wxEntry then destroys the application object, with the connector's start-up
// query possibly still under way. Run under an X server (xvfb-run).

#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiServicesComponent.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <iostream>

class PackageGuiHost : public wxApp
{
public:
    bool OnInit() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "Package GUI host");
        auto* panel = new wxPanel(m_frame);
        m_log = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxButton(panel, wxID_ANY, "Services"));
        sizer->Add(m_log, 1, wxEXPAND);
        panel->SetSizer(sizer);
        m_frame->Show();

        DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
        auto services = DorvanNebiConnector::GetInstance()->GetServicesComponent();
        m_connection = services->m_sigServicesReceived.connect([this](std::vector<DorvanNebiServiceInfo> received) {
            m_log->AppendText(wxString::Format("%zu services\n", received.size()));
            m_received = true;
            m_frame->Close(true);
        });
        services->GetServices();
        return true;
    }

    int OnExit() override
    {
        m_connection.disconnect();
        std::cout << "package GUI host: " << (m_received ? "services signal received, window closed" : "NO SIGNAL")
                  << std::endl;
        return wxApp::OnExit();
    }

    int OnRun() override
    {
        const int status = wxApp::OnRun();
        return status == 0 && m_received ? 0 : 1;
    }

private:
    wxFrame* m_frame = nullptr;
    wxTextCtrl* m_log = nullptr;
    bool m_received = false;
    boost::signals2::connection m_connection;
};

wxIMPLEMENT_APP(PackageGuiHost);
