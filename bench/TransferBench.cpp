// Moves one archive of a given size up to and back down from an HTTPS server
// on the loopback address through the connector (a private backup and its
// restore, as a host makes them) and with curl, in rounds, and reports the time,
// the throughput and the peak resident memory of each, and how the two
// compare. curl uploads twice: chunked, as the connector does, and with a
// Content-Length, as it does by default. The clients stream the archive from
// and to disk, so their memory should stay flat whatever the size.
//
//     transfer_bench [SIZE [ROUNDS]]   SIZE in bytes, or with K, M or G (default
//                                      1G); ROUNDS of each transfer (default 3)
//
// The server runs inside this process. It keeps an upload in memory that it
// made resident before the first transfer, so that its own memory does not
// grow during one; the archive in it is checked against the original
// afterwards, outside the measured time. The connector's memory figure is the
// growth of this process's peak during its transfer. Each transfer also shows
// the server's processor time: a server busy for the whole of a transfer set
// its pace, and the transfer measured the server, not the client. Linux only
// (/proc, posix_spawn).

#include "BenchTlsServer.h"
#include "LoopbackServer.h"
#include "TestHost.h"
#include "TestTls.h"

#include <DorvanNebiConnector/BackupRestoreComponent.h>
#include <DorvanNebiConnector/DorvanNebiConnector.h>

#include <CoreServices/GlobalUtils.h>
#include <CoreServices/Logger.h>

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/PartHandler.h>
#include <Poco/MemoryStream.h>
#include <Poco/URI.h>

#include <openssl/ssl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace TestSupport;

namespace
{
constexpr std::size_t kIoBlock = 64 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

std::uint64_t ParseSize(const std::string& text)
{
    std::size_t end = 0;
    const double number = std::stod(text, &end);
    std::uint64_t unit = 1;
    const std::string suffix = text.substr(end);
    if (suffix == "K" || suffix == "k")
    {
        unit = 1024;
    }
    else if (suffix == "M" || suffix == "m")
    {
        unit = 1024 * 1024;
    }
    else if (suffix == "G" || suffix == "g")
    {
        unit = 1024 * 1024 * 1024;
    }
    else if (!suffix.empty())
    {
        throw std::invalid_argument("size: a number with K, M or G: " + text);
    }
    return static_cast<std::uint64_t>(number * static_cast<double>(unit));
}

// A memory figure of this process from /proc/self/status ("VmRSS:" for the
// resident memory now, "VmHWM:" for its peak since the last reset), in KiB.
long MemoryKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
    {
        if (line.rfind(field, 0) == 0)
        {
            return std::stol(line.substr(field.size()));
        }
    }
    return -1;
}

long PeakRssKiB()
{
    return MemoryKiB("VmHWM:");
}

void ResetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void MakeArchive(const std::string& path, std::uint64_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(kIoBlock);
    std::uint32_t state = 12345;
    for (std::uint64_t written = 0; written < size;)
    {
        for (char& c : block)
        {
            state = state * 1664525u + 1013904223u;
            c = static_cast<char>(state >> 24);
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
        file.write(block.data(), static_cast<std::streamsize>(n));
        written += n;
    }
    if (!file)
    {
        throw std::runtime_error("cannot write " + path);
    }
}

bool SameContent(const std::string& a, const std::string& b)
{
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> x(kIoBlock);
    std::vector<char> y(kIoBlock);
    while (first && second)
    {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (first.gcount() != second.gcount() || std::memcmp(x.data(), y.data(), first.gcount()) != 0)
        {
            return false;
        }
    }
    return first.eof() && second.eof();
}

void CopyStream(std::istream& in, std::ostream& out)
{
    std::vector<char> block(kIoBlock);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    {
        out.write(block.data(), in.gcount());
    }
}

// Writes the file part of an upload to disk.
class StoreFilePart : public Poco::Net::PartHandler
{
public:
    explicit StoreFilePart(const std::string& path) : m_path(path) {}
    void handlePart(const Poco::Net::MessageHeader&, std::istream& stream) override
    {
        std::ofstream file(m_path, std::ios::binary | std::ios::trunc);
        CopyStream(stream, file);
    }

private:
    std::string m_path;
};

// Takes the file part out of a multipart body.
bool ExtractFilePart(std::string_view stored, const std::string& contentType, const std::string& filePath)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/upload", Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentType(contentType);
    Poco::MemoryInputStream body(stored.data(), stored.size());
    StoreFilePart store(filePath);
    try
    {
        Poco::Net::HTMLForm form;
        form.load(request, body, store);
        return true;
    }
    catch (const Poco::Exception& e)
    {
        std::cerr << "the stored upload is no form: " << e.displayText() << "\n";
        return false;
    }
}

// Processor time (user and system) used so far by this process and by its
// ended children, in seconds.
double CpuSeconds()
{
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN})
    {
        rusage usage{};
        getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

struct Figures
{
    double seconds = 0;
    double cpuSeconds = 0; // client and server together: less noisy than the time on a busy machine
    double serverCpuSeconds = 0; // the server's share of it
    long startKiB = 0;     // this process, resident when the transfer began
    long peakKiB = 0;      // this process, peak during the transfer
    long childPeakKiB = 0; // curl's own, for curl's transfers
    bool ok = false;
};

template <typename Transfer>
Figures Measure(const BenchTlsServer& server, Transfer transfer)
{
    // What earlier transfers wrote goes to disk first: no transfer pays for
    // the write-back of another.
    sync();
    ResetPeakRss();
    Figures figures;
    figures.startKiB = MemoryKiB("VmRSS:");
    const double cpuStart = CpuSeconds();
    const double serverCpuStart = server.BusySeconds();
    const auto start = std::chrono::steady_clock::now();
    figures.ok = transfer(figures);
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.cpuSeconds = CpuSeconds() - cpuStart;
    figures.serverCpuSeconds = server.BusySeconds() - serverCpuStart;
    figures.peakKiB = PeakRssKiB();
    return figures;
}

// Peak resident memory of another running process, in KiB; -1 once it has
// ended.
long PeakRssKiBOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
    {
        if (line.rfind("VmHWM:", 0) == 0)
        {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Runs curl with arguments and waits; its own peak memory goes to figures.
// The kernel's own account (wait4's ru_maxrss) would count this process's
// memory too, which the child shared until it became curl; so curl's peak is
// sampled from /proc while it runs (it reaches it early and keeps it).
bool RunCurl(const std::vector<std::string>& arguments, Figures& figures)
{
    std::vector<std::string> all{"curl", "--silent", "--show-error", "--fail", "--cacert",
                                 TestAuthorityFile().utf8_string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
    {
        std::cerr << "cannot start curl\n";
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        figures.childPeakKiB = std::max(figures.childPeakKiB, PeakRssKiBOf(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Report(const char* name, const Figures& figures, std::uint64_t size)
{
    std::printf("%-20s %8.2f s %9.1f MiB/s  cpu %6.2f s (server %5.2f s)   process peak %7.1f MiB (+%5.1f MiB)", name,
                figures.seconds, static_cast<double>(size) / kMiB / figures.seconds, figures.cpuSeconds,
                figures.serverCpuSeconds,
                static_cast<double>(figures.peakKiB) / 1024.0,
                static_cast<double>(figures.peakKiB - figures.startKiB) / 1024.0);
    if (figures.childPeakKiB > 0)
    {
        std::printf("   curl peak %7.1f MiB", static_cast<double>(figures.childPeakKiB) / 1024.0);
    }
    std::printf("%s\n", figures.ok ? "" : "   FAILED");
}

void ReportRatio(const char* name, const Figures& connector, const Figures& curl)
{
    std::printf("%-20s connector at %.2f times curl's throughput, %.2f times its processor time\n", name,
                curl.seconds / connector.seconds, connector.cpuSeconds / curl.cpuSeconds);
}

// Reads the file through once, outside the measured time, so that every
// transfer reads the archive from the page cache (the client that uploads it,
// the server that sends it): this machine's kernel reclaims memory it has not
// used for a while (DAMON), and a transfer that finds the archive evicted
// waits for the disk instead.
void WarmPageCache(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> block(1024 * 1024);
    while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0)
    {
    }
}

// One kind of transfer over the rounds.
struct Series
{
    std::vector<Figures> rounds;
    bool ok = true;

    void Add(const Figures& figures, const char* name, int round, std::uint64_t size)
    {
        std::printf("round %d  ", round);
        Report(name, figures, size);
        rounds.push_back(figures);
        ok = ok && figures.ok;
    }

    // The round of median time.
    Figures Median() const
    {
        std::vector<Figures> sorted = rounds;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Figures& a, const Figures& b) { return a.seconds < b.seconds; });
        return sorted[sorted.size() / 2];
    }

    double MaxGrowthMiB() const
    {
        long most = 0;
        for (const Figures& figures : rounds)
        {
            most = std::max(most, figures.peakKiB - figures.startKiB);
        }
        return static_cast<double>(most) / 1024.0;
    }

    double MaxChildPeakMiB() const
    {
        long most = 0;
        for (const Figures& figures : rounds)
        {
            most = std::max(most, figures.childPeakKiB);
        }
        return static_cast<double>(most) / 1024.0;
    }
};

// The test server's TLS set-up, tuned so that the server is not what is
// measured: it chooses AES-128-GCM for TLS 1.3 whatever the client prefers,
// as many servers do (about half again as fast as AES-256-GCM here, see
// `openssl speed -evp aes-128-gcm`), for both clients alike; and it reads
// ahead, many records per system call.
Poco::Net::Context::Ptr FastServerTlsContext()
{
    Poco::Net::Context::Ptr context = ServerTlsContext();
    SSL_CTX* const ssl = context->sslContext();
    SSL_CTX_set_ciphersuites(ssl, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    SSL_CTX_set_options(ssl, SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_read_ahead(ssl, 1);
    SSL_CTX_set_default_read_buffer_len(ssl, 256 * 1024);
    return context;
}

// One request through the backup component, from the call to its final
// status on this (the GUI) thread.
template <typename Status>
bool AwaitFinished(boost::signals2::signal<void(Status)>& signal, const std::function<wxString()>& start,
                   Status& final)
{
    bool finished = false;
    boost::signals2::scoped_connection connection = signal.connect([&](Status status) {
        if (status.state == BackupRestoreComponent::Finished)
        {
            final = status;
            finished = true;
        }
    });
    return !start().empty() && RunEventLoopUntil([&] { return finished; }, std::chrono::hours(1)) &&
           final.error == BackupRestoreComponent::NoError;
}
} // namespace

int main(int argc, char** argv)
{
    const std::uint64_t size = ParseSize(argc > 1 ? argv[1] : "1G");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    StartTestHost(1, argv);
    Logging::SetStderrEnabled(false);
    TrustTestAuthority();

    const std::string dir = SandboxDir().utf8_string();
    const std::string source = dir + "/archive.zip";
    const std::string received = dir + "/received.zip";
    const std::string curlDownloadFile = dir + "/curl-download.zip";
    MakeArchive(source, size);

    // The cloud's stand-in: it must outpace both clients, so that their own
    // speed shows (its rate to curl is reported).
    const std::string uploadPath = "/api/clientapp/v1/resource";
    const std::string downloadPath = "/api/clientapp/v1/resource/dorvannebiuserpersonalsetting/";
    // The server keeps an upload's body in memory as it comes (room for the
    // archive and its form); the archive is taken out of the form afterwards,
    // outside the measured time.
    constexpr std::size_t kFormRoom = 1024 * 1024;
    BenchTlsServer server(FastServerTlsContext(),
                          {downloadPath, source, uploadPath, static_cast<std::size_t>(size) + kFormRoom});
    const auto uploadArrivedWhole = [&] {
        const bool same = ExtractFilePart(server.LastUpload(), server.LastUploadContentType(), received) &&
                          SameContent(source, received);
        std::remove(received.c_str());
        return same;
    };
    const std::string base = "https://localhost:" + std::to_string(server.Port());
    Poco::URI uploadUri(base + uploadPath);
    Poco::URI downloadUri(base + downloadPath);

    // The local agent hands out the credentials of every cloud request.
    LoopbackServer agent;
    agent.Route("/api/v1/nebilogin", Reply::Json(R"({"isLoginSuccess":"yes","apiKey":"k","apiSceret":"s"})"));
    WriteCloudConfig("{\"quarlport\": \"" + std::to_string(agent.Port()) +
                     "\", \"nebidomain\": \"localhost\", \"nebiport\": \"" + std::to_string(server.Port()) + "\"}");
    DorvanNebiConnectorContext::InitializeDorvanNebiConnector();
    BackupRestoreComponent& backups = *DorvanNebiConnector::GetInstance()->GetBackupRestoreComponent();

    std::printf("transfer of %llu bytes (%.2f MiB) over HTTPS on the loopback address\n",
                static_cast<unsigned long long>(size), static_cast<double>(size) / kMiB);
    std::printf("process peak before the transfers: %.1f MiB\n", static_cast<double>(PeakRssKiB()) / 1024.0);

    // Rounds alternate which client goes first, so that neither always meets
    // the machine in the same state; the medians are compared.
    Series upload, download, curlUpload, curlSizedUpload, curlDownload, serverRate;
    const auto connectorTransfers = [&](int round) {
        WarmPageCache(source);
        Figures up = Measure(server, [&](Figures&) {
            BackupRestoreComponent::BackupStatus final;
            return AwaitFinished<BackupRestoreComponent::BackupStatus>(
                backups.m_sigBackupStatus,
                [&] { return backups.BackupToPrivateSpace(wxString::FromUTF8(source), false); }, final);
        });
        up.ok = up.ok && uploadArrivedWhole();
        upload.Add(up, "connector upload", round, size);

        BackupRestoreComponent::RestoreStatus restored;
        WarmPageCache(source);
        Figures down = Measure(server, [&](Figures&) {
            return AwaitFinished<BackupRestoreComponent::RestoreStatus>(
                backups.m_sigRestoreStatus, [&] { return backups.RestoreFromPrivateSpace(); }, restored);
        });
        const std::string downloaded = restored.filePath.utf8_string();
        down.ok = down.ok && SameContent(source, downloaded);
        download.Add(down, "connector download", round, size);
        std::remove(downloaded.c_str());
    };
    const auto curlTransfers = [&](int round) {
        // curl sends a form of a known size with a Content-Length; told to,
        // it sends it chunked, as the connector does. Both are measured.
        const std::vector<std::string> form{"-o", "/dev/null", "-F", "type=bench", "-F", "file=@" + source,
                                            uploadUri.toString()};
        for (const bool chunked : {true, false})
        {
            std::vector<std::string> arguments = form;
            if (chunked)
            {
                arguments.insert(arguments.begin(), {"-H", "Transfer-Encoding: chunked"});
            }
            WarmPageCache(source);
            Figures up = Measure(server, [&](Figures& figures) { return RunCurl(arguments, figures); });
            up.ok = up.ok && uploadArrivedWhole();
            (chunked ? curlUpload : curlSizedUpload).Add(up, chunked ? "curl upload" : "curl upload, sized", round,
                                                         size);
        }

        WarmPageCache(source);
        Figures down = Measure(server, [&](Figures& figures) {
            return RunCurl({"-o", curlDownloadFile, downloadUri.toString()}, figures);
        });
        down.ok = down.ok && SameContent(source, curlDownloadFile);
        curlDownload.Add(down, "curl download", round, size);
    };
    for (int round = 1; round <= rounds; ++round)
    {
        if (round % 2 == 1)
        {
            connectorTransfers(round);
            curlTransfers(round);
        }
        else
        {
            curlTransfers(round);
            connectorTransfers(round);
        }
        // The server's own pace: curl discards what it receives, so no disk
        // write slows the transfer.
        WarmPageCache(source);
        const Figures toCurl = Measure(
            server, [&](Figures& figures) { return RunCurl({"-o", "/dev/null", downloadUri.toString()}, figures); });
        serverRate.Add(toCurl, "server to curl", round, size);
    }

    std::printf("medians of %d rounds\n", rounds);
    for (const auto& [name, series] : {std::pair<const char*, const Series*>{"connector upload", &upload},
                                       {"connector download", &download},
                                       {"curl upload", &curlUpload},
                                       {"curl upload, sized", &curlSizedUpload},
                                       {"curl download", &curlDownload}})
    {
        Report(name, series->Median(), size);
    }
    std::printf("%-20s %9.1f MiB/s to curl discarding what it receives (a benchmark server must reach 800)\n",
                "server send rate", static_cast<double>(size) / kMiB / serverRate.Median().seconds);
    ReportRatio("upload, chunked", upload.Median(), curlUpload.Median());
    ReportRatio("upload, sized", upload.Median(), curlSizedUpload.Median());
    ReportRatio("download", download.Median(), curlDownload.Median());
    std::printf("%-20s connector +%.1f MiB, curl's own %.1f MiB (the largest of the rounds)\n", "peak memory growth",
                std::max(upload.MaxGrowthMiB(), download.MaxGrowthMiB()),
                std::max(curlUpload.MaxChildPeakMiB(), curlDownload.MaxChildPeakMiB()));

    agent.Stop();
    server.Stop();
    StopTestHost();
    const bool ok = upload.ok && download.ok && curlUpload.ok && curlSizedUpload.ok && curlDownload.ok && serverRate.ok;
    return ok ? 0 : 1;
}
