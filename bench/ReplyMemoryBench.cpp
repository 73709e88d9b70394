// Peak memory of reading one large data reply: a reply of about 100 MB comes
// over loopback HTTP from a child process into InternetTransfer and is read as
// the client reads a reply (taken whole, then walked line by line). Prints the
// rise of the peak resident size (VmHWM) over the reply's size. "chunks" reads
// it the former way, as text pieces joined into one string, for comparison.
// Usage: skyloom_reply_memory_bench [lines|chunks] [megabytes]
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connection/InternetTransfer.h"
#include "connection/ResponseProcessor.h"
#include "support/BenchHost.h"

namespace {

using namespace skyloom;

// Peak resident size of this process so far, in bytes.
long long PeakResident() {
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long long kb = -1;
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atoll(line + 6);
    if (f != nullptr) std::fclose(f);
    return kb * 1024;
}

// One reply line outside any section (read and passed over): a reply holds
// at most 32 767 lines, so a large one has long lines.
std::string FillerLine(int i, std::size_t width) {
    std::string line = "filler " + std::to_string(i) + ' ';
    line.resize(width - 2, 'x');
    return line + "\r\n";
}

// Serves one GET with `lines` filler lines and an error section, written
// piece by piece; runs in a child process, so its memory is not counted.
void Serve(int listener, int lines, std::size_t width) {
    const int peer = accept(listener, nullptr, nullptr);
    char buffer[4096];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(peer, buffer, sizeof buffer);
        if (n <= 0) _exit(1);
        request.append(buffer, std::size_t(n));
    }
    const std::string tail = "--ErrorBegin\r\nlast line of a large reply\r\n--ErrorEnd\r\n";
    const std::size_t size = std::size_t(lines) * width + tail.size();
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                             "\r\nConnection: close\r\n\r\n";
    const auto send = [peer](const std::string& s) {
        for (std::size_t done = 0; done < s.size();) {
            const ssize_t n = write(peer, s.data() + done, s.size() - done);
            if (n <= 0) _exit(1);
            done += std::size_t(n);
        }
    };
    send(head);
    for (int i = 0; i < lines; ++i) send(FillerLine(i, width));
    send(tail);
    close(peer);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const bool chunks = argc > 1 && std::strcmp(argv[1], "chunks") == 0;
    const long long megabytes = argc > 2 ? std::atoll(argv[2]) : 100;
    const int lines = 32000;
    const std::size_t width = std::size_t(megabytes * 1000 * 1000 / lines);

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    const pid_t server = fork();
    if (server == 0) Serve(listener, lines, width);
    close(listener);

    QCoreApplication app(argc, argv);
    bench::BenchHost host;
    ResponseProcessor processor(host, {[] {}, [](const QString&) {}, {}});
    InternetTransfer transfer;
    QEventLoop loop;
    bool complete = false;
    QObject::connect(&transfer, &InternetTransfer::stateChanged, [&](int state) {
        if (state == TransferState::Complete || state == TransferState::Error) {
            complete = state == TransferState::Complete;
            loop.quit();
        }
    });
    transfer.setTimeoutSeconds(120);
    const long long before = PeakResident();
    transfer.execute(QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port)),
                     QStringLiteral("GET"), {}, QString());
    loop.exec();
    waitpid(server, nullptr, 0);
    if (!complete) {
        std::fprintf(stderr, "request failed: %s\n", qPrintable(transfer.lastErrorDescription()));
        return 1;
    }

    QString serverError;
    bool newData = false;
    qsizetype size = 0;
    if (chunks) {
        QString reply;
        for (QString chunk = transfer.getChunk(1024); !chunk.isEmpty();
             chunk = transfer.getChunk(1024))
            reply += chunk;
        size = reply.toUtf8().size();
        processor.UpdateData(reply, serverError, newData);
    } else {
        const QByteArray reply = transfer.takeReply();
        size = reply.size();
        processor.updateDataUtf8(reply, serverError, newData);
    }
    const long long peak = PeakResident();
    if (serverError != QLatin1String("last line of a large reply")) {
        std::fprintf(stderr, "the reply was not read to its end\n");
        return 1;
    }
    std::printf("%s: reply %.1f MB, peak rise %.1f MB, %.2f x the reply\n",
                chunks ? "chunks" : "lines", double(size) / 1e6, double(peak - before) / 1e6,
                double(peak - before) / double(size));
    return 0;
}
