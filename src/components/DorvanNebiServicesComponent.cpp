/*
 * Fetches the agent's services catalogue from localhost on a pool worker and delivers it to the
 * GUI thread through m_sigServicesReceived. GetServices only posts the job; DoGetServices sends
 * the request, reads the answer and posts one signal per call.
 */
#include <DorvanNebiConnector/DorvanNebiServicesComponent.h>

#include <runtime/DorvanNebiConnectorConstants.h>
#include <runtime/DorvanNebiConnectorText.h>
#include <runtime/DorvanNebiConnectorThreads.h>
#include <DorvanNebiConnector/DorvanNebiConnectorUtil.h>
#include <records/DorvanNebiServicesCatalogueReader.h>

#include <runtime/DorvanNebiLog.h>

using namespace DorvanNebiConstants;
using namespace DorvanNebi::records;
using namespace DorvanNebi::runtime;

DorvanNebiServicesComponent::DorvanNebiServicesComponent(boost::asio::thread_pool* pool) : m_pThreadPool(pool)
{
}

DorvanNebiServicesComponent::~DorvanNebiServicesComponent() = default;

// other is an lvalue here, so the base part is initialized from it as from a copy; the signal is
// moved, and the pool pointer is shared rather than cleared.
DorvanNebiServicesComponent::DorvanNebiServicesComponent(DorvanNebiServicesComponent&& other) noexcept
    : DorvanNebiConnectorComponent(other),
      m_sigServicesReceived(std::move(other.m_sigServicesReceived)),
      m_pThreadPool(other.m_pThreadPool)
{
}

DorvanNebiServicesComponent& DorvanNebiServicesComponent::operator=(DorvanNebiServicesComponent&& other) noexcept
{
    DorvanNebiConnectorComponent::operator=(other);
    m_sigServicesReceived = std::move(other.m_sigServicesReceived);
    m_pThreadPool = other.m_pThreadPool;
    return *this;
}

bool DorvanNebiServicesComponent::GetServices()
{
    PostJob(m_pThreadPool, [this] { DoGetServices(); });
    // True means only that the job was posted; the outcome comes with the signal.
    return true;
}

bool DorvanNebiServicesComponent::DoGetServices()
{
    std::string response = "{}";
    std::vector<DorvanNebiServiceInfo> services;
    bool read = false;
    if (DorvanNebiConnectorUtil::SendHTTPRequest(DorvanNebiConnectorUtil::MakeLocalhostURI(kAgentServicesPath),
                                                 response))
    {
        // Read clears services first, so a failed parse, like a failed request, signals an empty
        // list.
        read = DorvanNebiServicesCatalogueReader::Read(response, services);
        if (!read)
        {
            DORVAN_NEBI_LOG(SeverityError, kLogSourceServices)
                << "nebiservices response parsing failed, HTTP response " << LoggableAnswer(response);
        }
    }
    // Every call ends in exactly one signal: the catalogue, or nothing on failure.
    PostToGuiThread([this, services] { m_sigServicesReceived(services); });
    return read;
}
