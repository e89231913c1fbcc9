/*
 * Keeps one table of healthy exchanges (peer, method, path, answer), which is built once on first
 * use and read in two ways. HealthyAnswer looks up a single answer by method and path.
 * RouteHealthy installs one route per path of a peer, and each route picks the answer by method.
 * The three login endpoints share one signed-in record. The cloud serves HealthyArchive() both for
 * the private backup and for resource "r-1".
 */
#include "HealthyPeers.h"

#include "AgentFixture.h"

#include <map>
#include <stdexcept>
#include <vector>

namespace TestSupport
{
namespace
{
struct HealthyExchange
{
    StandIn peer;
    std::string method;
    std::string path;
    Reply answer;
};

const std::vector<HealthyExchange>& HealthyExchanges()
{
    // A function-local static is initialized once, even with concurrent callers, and every later
    // call gets the same table.
    static const std::vector<HealthyExchange> exchanges = [] {
        // One record is shared so that the login, login-page and sign-up-page answers always agree
        // on the user and keys.
        const Reply record =
            Reply::Json(SignedInRecord("Ada Lovelace", "ada@example.com", "admin", kHealthyApiKey, kHealthyApiSecret));
        return std::vector<HealthyExchange>{
            {StandIn::Agent, "GET", Paths::kLogin, record},
            {StandIn::Agent, "GET", Paths::kLoginPage, record},
            {StandIn::Agent, "GET", Paths::kSignUpPage, record},
            {StandIn::Agent, "GET", Paths::kInvitePage, Reply::Json("{}")},
            {StandIn::Agent, "GET", Paths::kLogout, Reply::Json("{\"isLogoutSuccess\":\"yes\"}")},
            {StandIn::Agent, "GET", Paths::kServices, Reply::Json("[{\"serviceid\":\"s-1\",\"servicename\":\"Backup\"}]")},
            {StandIn::Cloud, "POST", Paths::kUpload, Reply::Json("{\"resourceid\":\"r-1\"}")},
            {StandIn::Cloud, "GET", Paths::kList,
             Reply::Json("{\"response\":[{\"resourceid\":\"r-1\",\"resourcename\":\"Mine\",\"description\":\"d\","
                         "\"accessibility\":\"public\"}],\"count\":1}")},
            {StandIn::Cloud, "GET", Paths::kPrivateBackup, Reply::Status(200, HealthyArchive())},
            {StandIn::Cloud, "GET", Paths::kResource, Reply::Status(200, HealthyArchive())},
            {StandIn::Cloud, "DELETE", Paths::kResource, Reply::Json("{}")},
        };
    }();
    return exchanges;
}
} // namespace

std::string Paths::Resource(const std::string& id)
{
    return "/api/clientapp/v1/resource/" + id + "/";
}

const std::string& HealthyArchive()
{
    static const std::string archive = [] {
        // Each byte is computed from its index, so every run sees the same 5000 bytes, and a
        // truncated or shifted copy compares unequal.
        std::string bytes(5000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
        }
        return bytes;
    }();
    return archive;
}

const Reply& HealthyAnswer(const std::string& method, const std::string& path)
{
    // A linear search where the first match wins; the table holds each method and path pair once.
    for (const HealthyExchange& exchange : HealthyExchanges())
    {
        if (exchange.method == method && exchange.path == path)
        {
            return exchange.answer;
        }
    }
    // An unknown pair throws rather than yielding a default reply.
    throw std::invalid_argument("no healthy answer to " + method + " " + path);
}

void RouteHealthy(LoopbackServer& server, StandIn peer, const AnswerFilter& filter)
{
    // One handler per path, choosing by method (a resource's GET and DELETE share it).
    std::map<std::string, std::map<std::string, Reply>> byPath;
    for (const HealthyExchange& exchange : HealthyExchanges())
    {
        if (exchange.peer == peer)
        {
            // Grouping by path lets one route serve both the GET and the DELETE of kResource.
            byPath[exchange.path].emplace(exchange.method, exchange.answer);
        }
    }
    for (const auto& [path, answers] : byPath)
    {
        // The answers and the filter are copied into the route so that it outlives byPath; Route
        // replaces any earlier route on the same path.
        server.Route(path, [answers = answers, filter](const RecordedRequest& request) {
            const auto found = answers.find(request.method);
            if (found == answers.end())
            {
                // The filter never sees a method the path does not know.
                return Reply::Status(405);
            }
            return filter ? filter(request, found->second) : found->second;
        });
    }
}
} // namespace TestSupport
