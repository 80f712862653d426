#include "fixtureserver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <httplib.h>
#include <mutex>
#include <QMap>
#include <thread>

namespace lyrobin::test {

namespace {

// How a route answers. Slow pauses before each chunk, Dropped closes after sendBytes, and Stalled
// holds after sendBytes until shutdown. Generated streams pattern bytes under a head, Script picks
// its answer by hit number, and Function asks a handler.
enum class Kind
{
    Body,
    Chunked,
    Slow,
    Dropped,
    Stalled,
    Redirect,
    Generated,
    Script,
    Function
};

// One record serves every kind, and each kind reads only the fields it needs. For Generated,
// `body` holds the head.
struct Route
{
    Kind kind = Kind::Body;
    QByteArray body;
    QByteArray contentType = "application/octet-stream";
    int status = 200;
    int chunkSize = 4096;
    int delayMs = 0;
    qint64 sendBytes = 0;
    qint64 size = 0;
    QString location;
    QList<FixtureServer::Step> steps;
    bool ranges = false;
    FixtureServer::Handler handler;
};

// times are the milliseconds since the server started at which each matching request began. active
// counts the matching requests open now, and peak is the highest that count has reached.
struct Watch
{
    QList<qint64> times;
    int active = 0;
    int peak = 0;
};

// Everything recorded for one exact path. hits and ranges grow by one per request, with an empty
// range when no Range header came. headers and query hold only the latest request's values.
struct Seen
{
    int hits = 0;
    QList<QByteArray> ranges;
    // A scripted route's answers: the status, the first byte and the body bytes sent so far.
    struct Sent
    {
        int status = 0;
        qint64 from = 0;
        // Shared with the content provider, which adds each written chunk, so answersSent can read
        // progress while a body is still going out.
        std::shared_ptr<std::atomic<qint64>> bytes;
    };
    QList<Sent> sent;
    httplib::Headers headers;
    QByteArray query;
};

} // namespace

struct FixtureServer::State
{
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // mutable so that the const query methods can lock it.
    mutable std::mutex mutex;
    // pause() waits on this, and the destructor notifies it after setting `stopping`.
    std::condition_variable stopped;
    bool stopping = false;
    QMap<QString, Route> routes;
    QMap<QString, Seen> seen;
    QMap<QString, Watch> watches;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    // A request to `path` begins (+1) or ends (-1) for every watch it matches.
    void count(const QString &path, int step)
    {
        std::lock_guard lock(mutex);
        // Matching is by prefix, so one request can count in several watches.
        for (auto it = watches.begin(); it != watches.end(); ++it) {
            if (!path.startsWith(it.key()))
                continue;
            if (step > 0) {
                it->times.append(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count());
            }
            it->active += step;
            it->peak = std::max(it->peak, it->active);
        }
    }

    void put(const QString &path, const Route &route)
    {
        std::lock_guard lock(mutex);
        routes.insert(path, route);
    }

    // Sleeps up to `ms`; false when the server is stopping.
    bool pause(int ms)
    {
        std::unique_lock lock(mutex);
        // The predicate form returns true only when `stopping` became true. A full wait therefore
        // gives true, and shutdown gives false at once, e.g. pause(50) after the destructor has
        // begun returns false without sleeping.
        return !stopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    void handle(const httplib::Request &request, httplib::Response &response)
    {
        const QString path = QString::fromStdString(request.path);
        count(path, +1);
        // For Slow routes, the -1 comes from the provider's release callback once the body has
        // gone out. Watches thus count the whole transfer, not just the handler call.
        bool endsLater = false;
        answer(path, request, response, endsLater);
        if (!endsLater)
            count(path, -1);
    }

    void answer(const QString &path, const httplib::Request &request, httplib::Response &response,
                bool &endsLater)
    {
        Route route;
        {
            std::lock_guard lock(mutex);
            Seen &s = seen[path];
            ++s.hits;
            s.ranges.append(QByteArray::fromStdString(request.get_header_value("Range")));
            s.headers = request.headers;
            if (request.method == "POST")
                s.query = QByteArray::fromStdString(request.body);
            else {
                // As it came, undecoded: "&amp;" in an address must be seen as such.
                const QByteArray target = QByteArray::fromStdString(request.target);
                const qsizetype question = target.indexOf('?');
                s.query = question < 0 ? QByteArray() : target.mid(question + 1);
            }
            // Unknown paths are still recorded before the 404, so hits() and rangesAsked() see
            // them.
            if (!routes.contains(path)) {
                response.status = 404;
                response.set_content("not found", "text/plain");
                return;
            }
            // The route is copied under the lock, so the answer is built without holding it.
            // Replacing the route meanwhile does not change an answer already under way.
            route = routes.value(path);
        }
        response.status = route.status;
        const std::string type = route.contentType.toStdString();
        switch (route.kind) {
        case Kind::Body:
            response.set_content(route.body.constData(), size_t(route.body.size()), type);
            break;
        // Only a Location header is set. The status comes from the route.
        case Kind::Redirect:
            response.set_header("Location", route.location.toStdString());
            break;
        case Kind::Chunked:
            response.set_chunked_content_provider(
                type, [body = route.body, chunk = route.chunkSize](size_t offset, httplib::DataSink &sink) {
                    // offset is the count of bytes already sent. A 10000-byte body with 4096-byte
                    // chunks goes out as 4096, 4096 and 1808, and the next call ends it.
                    if (offset >= size_t(body.size())) {
                        sink.done();
                        return true;
                    }
                    const size_t n = std::min(size_t(chunk), size_t(body.size()) - offset);
                    return sink.write(body.constData() + offset, n);
                });
            break;
        case Kind::Slow:
            endsLater = true;
            response.set_content_provider(
                size_t(route.body.size()), type,
                [this, body = route.body, chunk = route.chunkSize,
                 delay = route.delayMs](size_t offset, size_t, httplib::DataSink &sink) {
                    // Returning false on shutdown aborts the body, so the connection is not held
                    // through the remaining pauses.
                    if (!pause(delay))
                        return false;
                    const size_t n = std::min(size_t(chunk), size_t(body.size()) - offset);
                    return sink.write(body.constData() + offset, n);
                },
                [this, path](bool) { count(path, -1); });
            break;
        case Kind::Dropped:
        case Kind::Stalled:
            response.set_content_provider(
                size_t(route.body.size()), type,
                [this, body = route.body, send = size_t(route.sendBytes),
                 stall = route.kind == Kind::Stalled](size_t offset, size_t, httplib::DataSink &sink) {
                    // The first call writes everything up to sendBytes in one go. With a 1000-byte
                    // body and sendBytes 300, the first call sends 300 bytes. The next call, at
                    // offset 300, either waits in 50 ms steps until shutdown (Stalled) or drops
                    // the connection at once.
                    if (offset < send)
                        return sink.write(body.constData() + offset,
                                          std::min(send, size_t(body.size())) - offset);
                    if (stall) {
                        while (pause(50)) {
                        }
                    }
                    return false; // closes the connection in mid-body
                });
            break;
        case Kind::Script: {
            int hit = 0;
            {
                std::lock_guard lock(mutex);
                hit = seen[path].hits;
            }
            // hit 1 uses steps[0] and hit k uses steps[k-1]. After the list runs out, the last
            // step repeats: with 3 steps, the fifth hit uses steps[2].
            const FixtureServer::Step step = route.steps.at(std::min<qsizetype>(hit, route.steps.size()) - 1);
            // The script answers ranges itself.
            const_cast<httplib::Request &>(request).ranges.clear();
            // A failing step is recorded with 0 bytes sent and answers a small HTML page, plus
            // Retry-After when the step has one.
            if (step.status != 200) {
                {
                    std::lock_guard lock(mutex);
                    seen[path].sent.append({step.status, 0, std::make_shared<std::atomic<qint64>>(0)});
                }
                response.status = step.status;
                if (!step.retryAfter.isEmpty())
                    response.set_header("Retry-After", step.retryAfter.toStdString());
                response.set_content("<html><body>error</body></html>", "text/html");
                break;
            }
            QByteArray body = step.otherBody.isEmpty() ? route.body : step.otherBody;
            std::string etag = step.etag.toStdString();
            // Each hit gets a body of the same size but generated from offset `hit`, with ETag
            // "v<hit>". Every request therefore sees different content and a different validator.
            if (step.newVersionEachTime) {
                body = FixtureServer::generatedBytes(hit, body.size());
                etag = "\"v" + std::to_string(hit) + '"';
            }
            if (!etag.empty())
                response.set_header("ETag", etag);
            if (!step.lastModified.isEmpty())
                response.set_header("Last-Modified", step.lastModified.toStdString());
            // If-Range must equal the ETag, or the Last-Modified value when there is no ETag, for
            // a Range to be honoured. ignoreIfRange waives this check.
            const std::string validator = etag.empty() ? step.lastModified.toStdString() : etag;
            qint64 from = 0;
            const std::string asked = request.get_header_value("Range");
            const std::string ifRange = request.get_header_value("If-Range");
            if (route.ranges && asked.rfind("bytes=", 0) == 0 &&
                (step.ignoreIfRange || (!ifRange.empty() && ifRange == validator)))
                from = QByteArray::fromStdString(asked.substr(6)).split('-').value(0).toLongLong();
            // A step's rangeFrom overrides whatever was asked.
            if (route.ranges && step.rangeFrom >= 0)
                from = step.rangeFrom;
            // A start at or past the end falls back to the whole body from 0.
            if (from >= body.size())
                from = 0;
            qint64 length = body.size() - from;
            // For a 5000-byte body from 1000 with no length cap, the header is "bytes
            // 1000-4999/5000". A forced rangeFrom of 0 still answers 206.
            if (from > 0 || (route.ranges && step.rangeFrom >= 0)) {
                if (step.rangeLength >= 0)
                    length = std::min(length, step.rangeLength);
                response.status = 206;
                response.set_header("Content-Range", "bytes " + std::to_string(from) + '-' +
                                                         std::to_string(from + length - 1) + '/' +
                                                         std::to_string(body.size()));
            }
            if (route.ranges)
                response.set_header("Accept-Ranges", "bytes");
            const QByteArray rest = body.mid(from, length);
            auto sentBytes = std::make_shared<std::atomic<qint64>>(0);
            {
                std::lock_guard lock(mutex);
                seen[path].sent.append({response.status == 206 ? 206 : 200, from, sentBytes});
            }
            response.set_content_provider(
                size_t(rest.size()), type,
                [this, rest, sentBytes, drop = step.dropAfter, trickle = step.trickleMs](
                    size_t offset, size_t, httplib::DataSink &sink) {
                    // dropAfter cuts the body after that many bytes of `rest` and closes mid-body.
                    // trickleMs sends one byte per pause. Otherwise each call sends up to 64 KiB.
                    // Only bytes actually written are added to the counter.
                    const size_t end =
                        drop < 0 ? size_t(rest.size()) : std::min(size_t(drop), size_t(rest.size()));
                    if (offset >= end)
                        return false; // closes the connection in mid-body
                    const size_t n = trickle > 0 ? 1 : std::min<size_t>(end - offset, 65536);
                    if (trickle > 0 && !pause(trickle))
                        return false;
                    if (!sink.write(rest.constData() + offset, n))
                        return false;
                    *sentBytes += qint64(n);
                    return true;
                });
            break;
        }
        case Kind::Function: {
            const QByteArray target = QByteArray::fromStdString(request.target);
            const qsizetype question = target.indexOf('?');
            // The handler gets the request body and the raw query. Its Answer supplies the status,
            // body, content type and an optional Retry-After.
            const FixtureServer::Answer made = route.handler(QByteArray::fromStdString(request.body),
                                                             question < 0 ? QByteArray() : target.mid(question + 1));
            response.status = made.status;
            if (!made.retryAfter.isEmpty())
                response.set_header("Retry-After", made.retryAfter.toStdString());
            response.set_content(made.body.constData(), size_t(made.body.size()), made.contentType.toStdString());
            break;
        }
        case Kind::Generated:
            response.set_content_provider(
                size_t(route.size), type,
                [total = route.size, head = route.body](size_t offset, size_t, httplib::DataSink &sink) {
                    // Sent in pieces of up to 256 KiB. Each piece is pattern bytes for its
                    // absolute offset, so the stream is the same as generatedBytes(0, size).
                    const qint64 n = std::min<qint64>(256 * 1024, total - qint64(offset));
                    QByteArray bytes = FixtureServer::generatedBytes(qint64(offset), n);
                    // The head (a signature, say) stands over the pattern's first bytes.
                    if (qint64(offset) < head.size()) {
                        const qsizetype over =
                            std::min<qsizetype>(head.size() - qsizetype(offset), bytes.size());
                        // Only pieces starting inside the head are touched: a 4-byte head
                        // overwrites bytes 0–3 of the first piece and nothing later.
                        bytes.replace(0, over, head.mid(qsizetype(offset), over));
                    }
                    return sink.write(bytes.constData(), size_t(bytes.size()));
                });
            break;
        }
    }
};

FixtureServer::FixtureServer(int port) : m_state(std::make_unique<State>())
{
    State *state = m_state.get();
    state->server.new_task_queue = [] {
        // 128 worker threads let that many requests be handled at once. Slow and stalled answers
        // each hold a thread until they end.
        return new httplib::ThreadPool(128);
    };
    // An answer's headers and body go out at once, as a real server's do: otherwise the
    // body waits in the kernel for the client's delayed acknowledgement (up to 40 ms).
    state->server.set_tcp_nodelay(true);
    const auto handler = [state](const httplib::Request &request, httplib::Response &response) {
        state->handle(request, response);
    };
    state->server.Get(".*", handler);
    state->server.Post(".*", handler);
    // A given port is bound exactly, or becomes -1 on failure. Port 0 or below takes any free
    // port.
    state->port = port > 0 ? (state->server.bind_to_port("127.0.0.1", port) ? port : -1)
                           : state->server.bind_to_any_port("127.0.0.1");
    if (state->port <= 0)
        return; // nothing listens: port() says so, and a test that needs the port fails at once
    state->thread = std::thread([state] { state->server.listen_after_bind(); });
    // The constructor returns only once the server runs, so a request made right after
    // construction finds it listening.
    while (!state->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FixtureServer::~FixtureServer()
{
    {
        // Set under the mutex before notifying, so a pause() that is checking its predicate cannot
        // miss the change.
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->stopped.notify_all();
    m_state->server.stop();
    if (m_state->thread.joinable())
        m_state->thread.join();
}

int FixtureServer::port() const
{
    return m_state->port;
}

QString FixtureServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_state->port);
}

QUrl FixtureServer::url(const QString &path) const
{
    return QUrl(origin() + path);
}

void FixtureServer::serveBody(const QString &path, const QByteArray &body, const QByteArray &contentType,
                              int status)
{
    Route route;
    route.body = body;
    route.contentType = contentType;
    route.status = status;
    m_state->put(path, route);
}

void FixtureServer::serveChunked(const QString &path, const QByteArray &body, int chunkSize)
{
    Route route;
    route.kind = Kind::Chunked;
    route.body = body;
    route.chunkSize = chunkSize;
    m_state->put(path, route);
}

void FixtureServer::serveSlow(const QString &path, const QByteArray &body, int chunkSize, int delayMs,
                              const QByteArray &contentType)
{
    Route route;
    route.kind = Kind::Slow;
    route.contentType = contentType;
    route.body = body;
    route.chunkSize = chunkSize;
    route.delayMs = delayMs;
    m_state->put(path, route);
}

void FixtureServer::serveDropped(const QString &path, const QByteArray &body, qint64 sendBytes)
{
    Route route;
    route.kind = Kind::Dropped;
    route.body = body;
    route.sendBytes = sendBytes;
    m_state->put(path, route);
}

void FixtureServer::serveStalled(const QString &path, const QByteArray &body, qint64 sendBytes,
                                 const QByteArray &contentType)
{
    Route route;
    route.contentType = contentType;
    route.kind = Kind::Stalled;
    route.body = body;
    route.sendBytes = sendBytes;
    m_state->put(path, route);
}

void FixtureServer::serveRedirect(const QString &path, const QString &location, int status)
{
    Route route;
    route.kind = Kind::Redirect;
    route.location = location;
    route.status = status;
    m_state->put(path, route);
}

void FixtureServer::serveStatus(const QString &path, int status, const QByteArray &body)
{
    // Sends `body` as HTML at `status`.
    serveBody(path, body, "text/html; charset=utf-8", status);
}

void FixtureServer::serveGenerated(const QString &path, qint64 size, const QByteArray &head)
{
    Route route;
    route.kind = Kind::Generated;
    route.size = size;
    route.body = head;
    m_state->put(path, route);
}

void FixtureServer::serveScript(const QString &path, const QByteArray &body, const QList<Step> &steps,
                                bool ranges)
{
    Route route;
    route.kind = Kind::Script;
    route.body = body;
    // Empty steps become a single default step, so the step lookup in answer() always finds one.
    route.steps = steps.isEmpty() ? QList<Step>{Step{}} : steps;
    route.ranges = ranges;
    m_state->put(path, route);
}

void FixtureServer::serveFunction(const QString &path, Handler handler)
{
    Route route;
    route.kind = Kind::Function;
    route.handler = std::move(handler);
    m_state->put(path, route);
}

QList<FixtureServer::Sent> FixtureServer::answersSent(const QString &path) const
{
    std::lock_guard lock(m_state->mutex);
    QList<Sent> answers;
    for (const Seen::Sent &sent : m_state->seen.value(path).sent)
        answers.append({sent.status, sent.from, sent.bytes->load()});
    return answers;
}

QList<QByteArray> FixtureServer::rangesAsked(const QString &path) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->seen.value(path).ranges;
}

// The byte at absolute position p is always (p*31)%251, whatever offset a slice starts at, so
// resumed ranges line up with earlier ones. At offset 300 the phase is 49, and both (300*31)%251
// and (49*31)%251 are 13.
QByteArray FixtureServer::generatedBytes(qint64 offset, qint64 size)
{
    // The pattern repeats every 251 bytes: copy it from a long stretch of it that starts
    // at phase 0, so a server generating hundreds of megabytes costs little more than the
    // copies.
    constexpr qint64 Stretch = 256 * 1024;
    static const QByteArray pattern = [] {
        // The extra 251 bytes let a copy of Stretch bytes start at any phase from 0 to 250 without
        // running past the end.
        QByteArray bytes(Stretch + 251, Qt::Uninitialized);
        for (qint64 i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 31) % 251);
        return bytes;
    }();
    QByteArray bytes(size, Qt::Uninitialized);
    char *data = bytes.data();
    qint64 done = 0;
    while (done < size) {
        const qint64 phase = (offset + done) % 251;
        const qint64 n = std::min(Stretch, size - done);
        std::memcpy(data + done, pattern.constData() + phase, size_t(n));
        done += n;
    }
    return bytes;
}

int FixtureServer::hits(const QString &path) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->seen.value(path).hits;
}

QByteArray FixtureServer::lastHeader(const QString &path, const QByteArray &name) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->seen.constFind(path);
    if (it == m_state->seen.constEnd())
        return {};
    const auto header = it->headers.find(name.toStdString());
    // Only the latest request's headers are searched, and the first value found for the name is
    // returned.
    return header == it->headers.end() ? QByteArray() : QByteArray::fromStdString(header->second);
}

QByteArray FixtureServer::lastQuery(const QString &path) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->seen.value(path).query;
}

void FixtureServer::watch(const QString &prefix)
{
    std::lock_guard lock(m_state->mutex);
    // Inserting resets any earlier watch on the same prefix, and requests that began before this
    // call are never counted.
    m_state->watches.insert(prefix, Watch());
}

QList<qint64> FixtureServer::requestTimes(const QString &prefix) const
{
    std::lock_guard lock(m_state->mutex);
    // An unknown prefix gives an empty list, and peakConcurrent gives 0.
    return m_state->watches.value(prefix).times;
}

int FixtureServer::peakConcurrent(const QString &prefix) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->watches.value(prefix).peak;
}

} // namespace lyrobin::test
