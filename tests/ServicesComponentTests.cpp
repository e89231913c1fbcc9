// The services catalogue, asked of the local agent stand-in.

#include "AgentFixture.h"

#include <DorvanNebiConnector/DorvanNebiConnector.h>
#include <DorvanNebiConnector/DorvanNebiServicesComponent.h>

#include <gtest/gtest.h>

using namespace TestSupport;

namespace
{
// Starts the connector only on the first Fetch, then keeps the same services component, so every
// fetch in a test goes through one connector.
class Services : public AgentFixture
{
protected:
    // The one delivery of one GetServices call, each service as "id|name|description|url".
    std::vector<std::string> Fetch(const Reply& reply)
    {
        // The route is set before any start, so each fetch, including the first, is answered with
        // its own reply.
        m_agent.Route(Paths::kServices, reply);
        if (!m_services)
        {
            StartConnector();
            m_services = DorvanNebiConnector::GetInstance()->GetServicesComponent();
        }
        // Clearing first means the count and list below hold only this call's deliveries.
        m_signals.Clear();
        EXPECT_TRUE(m_services->GetServices());
        EXPECT_TRUE(m_signals.WaitFor("services"));
        // A second delivery would arrive in this wait and raise the count above one.
        RunEventLoopFor(100ms); // and nothing more
        EXPECT_EQ(m_signals.Count("services"), 1u) << reply.body;
        std::vector<std::string> services;
        for (const DorvanNebiServiceInfo& service : m_signals.services)
        {
            // Absent fields come out empty, so a service with only a numeric id and a name gives
            // "7|Flottenübersicht ✓||".
            services.push_back(service.GetServiceId() + "|" + service.GetServiceName().utf8_string() + "|" +
                               service.GetDescription().utf8_string() + "|" + service.GetUrl());
        }
        return services;
    }

    std::shared_ptr<DorvanNebiServicesComponent> m_services;
};
} // namespace

TEST_F(Services, CatalogueFromAnArrayOrAnObjectAndEmptyOnEveryFailure)
{
    EXPECT_EQ(Fetch(Reply::Json(R"([
        {"serviceid": "svc-1", "servicename": "Remote Backup", "description": "Keeps settings safe",
         "url": "https://nebi.example/backup"},
        {"serviceid": 7, "servicename": "Flottenübersicht ✓"}
    ])")),
              (std::vector<std::string>{"svc-1|Remote Backup|Keeps settings safe|https://nebi.example/backup",
                                        "7|Flottenübersicht ✓||"}));
    // Members are visited in name order; what is no service object is
    // skipped, a url that is no string left out.
    EXPECT_EQ(Fetch(Reply::Json(R"({
        "b": {"serviceid": "b", "servicename": "Second"},
        "a": {"serviceid": "a", "servicename": "First", "url": 5},
        "c": "not an object",
        "d": {"serviceid": "d", "servicename": 12},
        "e": {"serviceid": "e"},
        "f": [1, 2]
    })")),
              (std::vector<std::string>{"a|First||", "b|Second||"}));
    // Exactly four of the six object members are logged as rejected: c, d, e and f; a and b are
    // kept.
    EXPECT_EQ(CountLogLines("nebiservices element "), 4u);
    // Every failure ends in one empty delivery.
    const Reply failures[] = {Reply::Json("not json"), Reply::Status(503, "[{\"servicename\":\"x\"}]"),
                              Reply::Failing(Reply::Fault::CloseWithoutAnswer), Reply::Json("\"a string\""),
                              Reply::Json("[]"), Reply::Json("{}")};
    for (const Reply& failure : failures)
    {
        EXPECT_TRUE(Fetch(failure).empty()) << failure.body;
    }
    // Each Fetch makes one request, even one that ends in a fault, so the six failures plus two
    // catalogues give 8.
    EXPECT_EQ(m_agent.RequestCount(Paths::kServices), 2 + std::size(failures));
}
