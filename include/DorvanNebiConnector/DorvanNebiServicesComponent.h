#pragma once

/// @file
/// The services component: the catalogue of the cloud's services.

#include <DorvanNebiConnector/DorvanNebiConnectorComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnectorExport.h>

#include <boost/signals2/signal.hpp>
#include <wx/string.h>

#include <string>
#include <vector>

namespace boost::asio
{
class thread_pool;
}

/// One entry of the services catalogue: a plain copyable record.
class DORVANNEBICONNECTOR_EXPORT DorvanNebiServiceInfo
{
public:
    /// @return the service's id.
    const std::string& GetServiceId() const { return m_serviceId; }
    /// @param serviceId the service's id.
    void SetServiceId(const std::string& serviceId) { m_serviceId = serviceId; }
    /// @return the service's name, for people.
    const wxString& GetServiceName() const { return m_serviceName; }
    /// @param serviceName the service's name, for people.
    void SetServiceName(const wxString& serviceName) { m_serviceName = serviceName; }
    /// @return the service's description.
    const wxString& GetDescription() const { return m_description; }
    /// @param description the service's description.
    void SetDescription(const wxString& description) { m_description = description; }
    /// @return the service's address.
    const std::string& GetUrl() const { return m_url; }
    /// @param url the service's address.
    void SetUrl(const std::string& url) { m_url = url; }

private:
    std::string m_serviceId;
    wxString m_serviceName;
    wxString m_description;
    std::string m_url;
};

/// The catalogue of the cloud's services for the signed-in user, asked of the
/// local agent.
class DORVANNEBICONNECTOR_EXPORT DorvanNebiServicesComponent : public DorvanNebiConnectorComponent
{
public:
    /// Raised on the GUI thread once for every GetServices() call, in the
    /// order of the calls: the catalogue, or an empty vector when the agent
    /// could not be asked or its answer did not parse.
    boost::signals2::signal<void(std::vector<DorvanNebiServiceInfo>)> m_sigServicesReceived;

    /// Made by the connector; a host takes the connector's instance from
    /// DorvanNebiConnector::GetServicesComponent().
    /// @param pool the connector's worker pool.
    explicit DorvanNebiServicesComponent(boost::asio::thread_pool* pool);
    ~DorvanNebiServicesComponent() override; ///< Nothing to release.

    /// Takes over the other's pool and signal's slots.
    /// @param other the component moved from.
    DorvanNebiServicesComponent(DorvanNebiServicesComponent&& other) noexcept;
    /// Takes over the other's pool and signal's slots.
    /// @param other the component moved from.
    /// @return this component.
    DorvanNebiServicesComponent& operator=(DorvanNebiServicesComponent&& other) noexcept;
    DorvanNebiServicesComponent(const DorvanNebiServicesComponent&) = delete;            ///< not copyable
    DorvanNebiServicesComponent& operator=(const DorvanNebiServicesComponent&) = delete; ///< not copyable

    /// Queues a request for the catalogue. Call on the GUI thread. Then:
    /// m_sigServicesReceived, once (no request id: results arrive in the order
    /// of the calls).
    /// @return true, at once.
    bool GetServices();

private:
    bool DoGetServices();

    boost::asio::thread_pool* m_pThreadPool;
};
