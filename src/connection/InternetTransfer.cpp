#include "connection/InternetTransfer.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <bitset>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/AppError.h"

namespace skyloom {

namespace {

// Upper bound of one curl_multi_poll wait: how late a Cancel is noticed.
constexpr int kPollMilliseconds = 50;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Keeps an easy handle in a multi handle for one scope; removing it aborts an
// unfinished transfer and closes its connection.
class MultiAttachment {
  public:
    MultiAttachment(CURLM* multi, CURL* easy)
        : multi_(multi), easy_(easy), ok_(curl_multi_add_handle(multi, easy) == CURLM_OK) {}
    ~MultiAttachment() {
        if (ok_) curl_multi_remove_handle(multi_, easy_);
    }
    MultiAttachment(const MultiAttachment&) = delete;
    MultiAttachment& operator=(const MultiAttachment&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

  private:
    CURLM* multi_;
    CURL* easy_;
    bool ok_;
};

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl reads "http:///x" as host "x". A URL that spells "scheme://" must
// name its host right after it; otherwise it is refused as malformed rather
// than sent to a host the caller never named. URLs without a scheme are left
// to libcurl.
bool NamesHostAfterScheme(std::string_view url) {
    const auto separator = url.find("://");
    if (separator == std::string_view::npos || separator == 0) return true;
    for (size_t i = 0; i < separator; ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        const bool schemeChar =
            std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!schemeChar) return true;
    }
    const size_t host = separator + 3;
    return host < url.size() && std::string_view("/?#").find(url[host]) == std::string_view::npos;
}

std::vector<std::string> HeaderLines(const QString& headers) {
    std::vector<std::string> lines;
    QString text = headers;
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.trimmed().isEmpty()) lines.push_back(line.toStdString());
    }
    return lines;
}

bool NamesHeader(const std::vector<std::string>& lines, const QByteArray& name) {
    return std::any_of(lines.begin(), lines.end(), [&name](const std::string& line) {
        const QByteArray text = QByteArray::fromStdString(line);
        const qsizetype colon = text.indexOf(':');
        return colon >= 0 && text.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0;
    });
}

}  // namespace

struct InternetTransfer::Job {
    quint64 id = 0;
    std::string url;
    bool post = false;
    QByteArray body;
    std::vector<std::string> headers;
    long timeoutSeconds = 30;
    std::string caFile;  // trusted besides the system's store; empty: none
};

struct InternetTransfer::Outcome {
    int curlCode = CURLE_OK;
    QString description;
    int httpStatus = 0;
    QByteArray reply;
};

// Owns the libcurl thread. Jobs come in through one slot; a newer job replaces
// one not yet started. `wanted_` names the request the owner still wants: a
// running transfer whose id differs is aborted and reports nothing.
class InternetTransfer::Worker {
  public:
    explicit Worker(InternetTransfer* owner) : owner_(owner), thread_([this] { run(); }) {}

    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            pending_.reset();
        }
        wanted_.store(0);
        wake_.notify_one();
        thread_.join();
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void submit(Job job) {
        wanted_.store(job.id);
        {
            std::lock_guard lock(mutex_);
            pending_ = std::move(job);
        }
        wake_.notify_one();
    }

    void cancel() { wanted_.store(0); }

  private:
    // State of one transfer, shared with libcurl's callbacks on this thread.
    struct Exchange {
        Exchange(Worker* w, quint64 requestId, const QByteArray& bytes)
            : worker(w), id(requestId), body(bytes) {}

        Worker* worker;
        quint64 id;
        const QByteArray& body;
        qsizetype sent = 0;
        std::bitset<13> reported;
        QByteArray reply;
        bool closeHeld = false;  // a socket closed before any connection was made
        char errorBuffer[CURL_ERROR_SIZE] = {};

        [[nodiscard]] bool cancelled() const { return worker->wanted_.load() != id; }
        void report(int state) {
            if (reported.test(size_t(state)) || cancelled()) return;
            reported.set(size_t(state));
            worker->postState(id, state);
        }
    };

    static int onResolverStart(void*, void*, void* data) {
        static_cast<Exchange*>(data)->report(TransferState::Resolving);
        return 0;
    }

    static curl_socket_t onOpenSocket(void* data, curlsocktype, curl_sockaddr* address) {
        auto* ex = static_cast<Exchange*>(data);
        ex->closeHeld = false;
        ex->report(TransferState::Resolved);
        ex->report(TransferState::Connecting);
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    // Connections are kept alive between requests, so a socket may close
    // during a later request or between requests: the close is reported to
    // the request running at that moment, if any.
    static int onCloseSocket(void* data, curl_socket_t socket) {
        Exchange* ex = static_cast<Worker*>(data)->current_;
        if (ex == nullptr) return ::close(socket);
        if (!ex->reported.test(TransferState::Connected)) {
            // A failed connect attempt: libcurl may go on with the next
            // address, so the close is reported only if none follows.
            ex->closeHeld = true;
            return ::close(socket);
        }
        ex->report(TransferState::Closing);
        const int result = ::close(socket);
        ex->report(TransferState::Closed);
        return result;
    }

    static int onConnected(void* data, char*, char*, int, int) {
        auto* ex = static_cast<Exchange*>(data);
        ex->closeHeld = false;
        ex->report(TransferState::Connected);
        return CURL_PREREQFUNC_OK;
    }

    static size_t onRead(char* buffer, size_t size, size_t count, void* data) {
        auto* ex = static_cast<Exchange*>(data);
        if (ex->cancelled()) return CURL_READFUNC_ABORT;
        ex->report(TransferState::Sending);
        const auto n = std::min(qsizetype(size * count), ex->body.size() - ex->sent);
        std::memcpy(buffer, ex->body.constData() + ex->sent, size_t(n));
        ex->sent += n;
        if (ex->sent == ex->body.size()) ex->report(TransferState::RequestSent);
        return size_t(n);
    }

    static size_t onHeader(char*, size_t size, size_t count, void* data) {
        static_cast<Exchange*>(data)->report(TransferState::Receiving);
        return size * count;
    }

    static size_t onWrite(char* bytes, size_t size, size_t count, void* data) {
        auto* ex = static_cast<Exchange*>(data);
        const size_t n = size * count;
        if (qint64(n) > kMaxReplyBytes - ex->reply.size()) return CURL_WRITEFUNC_ERROR;
        try {
            ex->reply.append(bytes, qsizetype(n));
        } catch (const std::bad_alloc&) {
            return CURL_WRITEFUNC_ERROR;
        }
        return n;
    }

    static int onProgress(void* data, curl_off_t downTotal, curl_off_t downNow, curl_off_t,
                          curl_off_t) {
        auto* ex = static_cast<Exchange*>(data);
        if (ex->cancelled()) return 1;  // aborts the transfer
        if (downTotal > 0 && downNow == downTotal) ex->report(TransferState::ResponseReceived);
        return 0;
    }

    void run() {
        // One multi handle for the thread's life: it holds the connection
        // cache. Released here, on this thread, closing what it still holds.
        multi_.reset(curl_multi_init());
        struct Release {
            Worker* w;
            ~Release() { w->multi_.reset(); }
        } release{this};
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return quit_ || pending_.has_value(); });
                if (quit_) return;
                job = std::move(*pending_);
                pending_.reset();
            }
            if (wanted_.load() == job.id) perform(job);
        }
    }

    CURLcode configure(CURL* easy, const Job& job, Exchange& ex, curl_slist* headers) {
        CURLcode rc = CURLE_OK;
        const auto check = [&rc](CURLcode c) {
            if (rc == CURLE_OK) rc = c;
        };
        check(curl_easy_setopt(easy, CURLOPT_URL, job.url.c_str()));
        check(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, ex.errorBuffer));
        check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
        check(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
        check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
        // The connection is kept alive for the next request, as a browser
        // would; a new connection always looks the host up afresh.
        check(curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L));
        // A cancelled look-up leaves its resolver thread behind instead of
        // holding up this thread until the look-up ends.
        check(curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L));
        check(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, job.timeoutSeconds));
        check(curl_easy_setopt(easy, CURLOPT_TIMEOUT, job.timeoutSeconds));
        check(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
        check(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, job.timeoutSeconds));
        check(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers));
        // HTTPS checks the certificate chain and the host name, whatever a
        // libcurl default might be.
        check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
        check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
        if (!job.caFile.empty()) check(curl_easy_setopt(easy, CURLOPT_CAINFO, job.caFile.c_str()));
        if (job.post) {
            check(curl_easy_setopt(easy, CURLOPT_POST, 1L));
            check(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(job.body.size())));
            check(curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Worker::onRead));
            check(curl_easy_setopt(easy, CURLOPT_READDATA, &ex));
        } else {
            check(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
        }
        check(curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, &Worker::onResolverStart));
        check(curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, &ex));
        check(curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Worker::onOpenSocket));
        check(curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &ex));
        check(curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Worker::onCloseSocket));
        check(curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this));
        check(curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Worker::onConnected));
        check(curl_easy_setopt(easy, CURLOPT_PREREQDATA, &ex));
        check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Worker::onHeader));
        check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex));
        check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::onWrite));
        check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex));
        check(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
        check(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Worker::onProgress));
        check(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ex));
        return rc;
    }

    // Runs one request to its end, or until the owner no longer wants it.
    void perform(const Job& job) {
        Exchange ex(this, job.id, job.body);
        int httpStatus = 0;
        current_ = &ex;
        const std::optional<CURLcode> result = transfer(job, ex, httpStatus);
        current_ = nullptr;
        if (!result || ex.cancelled()) return;
        if (ex.closeHeld) {
            ex.report(TransferState::Closing);
            ex.report(TransferState::Closed);
        }

        Outcome outcome;
        outcome.curlCode = *result;
        outcome.httpStatus = httpStatus;
        if (*result == CURLE_OK) {
            // Without an announced length to compare with, the response is
            // known to be in only now.
            ex.report(TransferState::ResponseReceived);
            outcome.reply = std::move(ex.reply);
        } else {
            const char* message =
                ex.errorBuffer[0] != '\0' ? ex.errorBuffer : curl_easy_strerror(*result);
            outcome.description = QString::fromUtf8(message).trimmed();
        }
        postOutcome(job.id, std::move(outcome));
    }

    // The libcurl part of perform. The easy handle is released on return; its
    // connection stays in the multi handle's cache for the next request (a
    // cancelled or failed transfer's connection is closed). Nothing when the
    // request was cancelled.
    std::optional<CURLcode> transfer(const Job& job, Exchange& ex, int& httpStatus) {
        HeaderList headers;
        bool listOk = true;
        const auto addHeader = [&](const std::string& line) {
            // Appending keeps the head, so only an empty list changes owner.
            curl_slist* head = curl_slist_append(headers.get(), line.c_str());
            if (head == nullptr)
                listOk = false;
            else if (!headers)
                headers.reset(head);
        };
        for (const std::string& line : job.headers) addHeader(line);
        if (!NamesHeader(job.headers, QByteArrayLiteral("Expect")))
            addHeader("Expect:");  // no 100-continue wait

        CURLM* multi = multi_.get();
        EasyHandle easy(curl_easy_init());
        if (!multi || !easy || !listOk) return CURLE_OUT_OF_MEMORY;
        if (!NamesHostAfterScheme(job.url)) return CURLE_URL_MALFORMAT;
        CURLcode result = configure(easy.get(), job, ex, headers.get());
        if (result != CURLE_OK) return result;

        MultiAttachment attachment(multi, easy.get());
        if (!attachment.ok()) return CURLE_FAILED_INIT;
        for (;;) {
            if (ex.cancelled()) return std::nullopt;
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi, &running);
            int queued = 0;
            bool finished = false;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
                if (msg->msg == CURLMSG_DONE) {
                    result = msg->data.result;
                    finished = true;
                }
            }
            if (finished) break;
            if (mc == CURLM_OK) {
                mc = curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
            }
            if (mc != CURLM_OK) {
                std::snprintf(ex.errorBuffer, sizeof ex.errorBuffer, "%s", curl_multi_strerror(mc));
                return CURLE_FAILED_INIT;
            }
        }
        long status = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        httpStatus = int(status);
        return result;
    }

    // Queued to the owner's thread; dropped by Qt when the owner is gone.
    void postState(quint64 id, int state) {
        InternetTransfer* owner = owner_;
        QMetaObject::invokeMethod(
            owner, [owner, id, state] { owner->deliverState(id, state); }, Qt::QueuedConnection);
    }

    void postOutcome(quint64 id, Outcome outcome) {
        if (wanted_.load() != id) return;
        InternetTransfer* owner = owner_;
        QMetaObject::invokeMethod(
            owner,
            [owner, id, outcome = std::move(outcome)] { owner->deliverOutcome(id, outcome); },
            Qt::QueuedConnection);
    }

    InternetTransfer* owner_;
    MultiHandle multi_;            // worker thread only
    Exchange* current_ = nullptr;  // the request being performed, worker thread only
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> pending_;
    bool quit_ = false;
    std::atomic<quint64> wanted_{0};
    std::thread thread_;  // last: starts once the members above exist
};

InternetTransfer::InternetTransfer(QObject* parent) : QObject(parent) {
    InitCurlOnce();
    worker_ = std::make_unique<Worker>(this);
}

InternetTransfer::~InternetTransfer() {
    currentId_ = 0;
    worker_.reset();  // joins: nothing is posted after this, and QObject drops what was
}

void InternetTransfer::execute(const QString& url, const QString& method, const QByteArray& body,
                               const QString& headers) {
    if (executing_) {
        throw AppError(kStillExecuting, QStringLiteral("Still executing last request"));
    }
    const QString verb = method.trimmed().toUpper();
    if (verb != QLatin1String("POST") && verb != QLatin1String("GET")) {
        throw AppError(ErrNo::InvalidArgument,
                       QStringLiteral("Invalid procedure call or argument"));
    }
    Job job;
    job.id = ++nextId_;
    job.url = url.toStdString();
    job.post = verb == QLatin1String("POST");
    if (job.post) job.body = body;
    job.headers = HeaderLines(headers);
    job.timeoutSeconds = timeoutSeconds_;
    job.caFile = QFile::encodeName(caFile_).toStdString();

    currentId_ = job.id;
    executing_ = true;
    worker_->submit(std::move(job));
}

void InternetTransfer::cancel() {
    currentId_ = 0;
    executing_ = false;
    worker_->cancel();
}

QString InternetTransfer::getChunk(int size) {
    if (!replyBytes_.isEmpty()) reply_ = QString::fromUtf8(std::exchange(replyBytes_, {}));
    if (size <= 0 || replyPos_ >= reply_.size()) return QString();
    QString chunk = reply_.mid(replyPos_, size);
    replyPos_ += chunk.size();
    return chunk;
}

QByteArray InternetTransfer::takeReply() {
    QByteArray bytes = std::exchange(replyBytes_, {});
    if (replyPos_ > 0 || !reply_.isEmpty()) bytes = QStringView(reply_).sliced(replyPos_).toUtf8();
    reply_.clear();
    replyPos_ = 0;
    return bytes;
}

void InternetTransfer::setTimeoutSeconds(int seconds) {
    timeoutSeconds_ = std::max(seconds, 1);
}

void InternetTransfer::setCaFile(const QString& pemFile) {
    caFile_ = pemFile;
}

void InternetTransfer::deliverState(quint64 id, int state) {
    if (id == currentId_) emit stateChanged(state);
}

void InternetTransfer::deliverOutcome(quint64 id, const Outcome& outcome) {
    if (id != currentId_) return;
    const bool ok = outcome.curlCode == CURLE_OK;
    replyBytes_ = ok ? outcome.reply : QByteArray();
    reply_.clear();
    replyPos_ = 0;
    lastErrorNumber_ = ok ? 0 : ErrNo::TransferBase + outcome.curlCode;
    lastErrorDescription_ = outcome.description;
    httpStatus_ = outcome.httpStatus;
    emit stateChanged(ok ? TransferState::Complete : TransferState::Error);
    // A handler may have cancelled and started the next request meanwhile.
    if (id == currentId_) {
        executing_ = false;
        currentId_ = 0;
    }
}

}  // namespace skyloom
