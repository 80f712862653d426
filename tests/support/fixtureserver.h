#pragma once

#include <functional>
#include <memory>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

namespace lyrobin::test {

// A real HTTP server on 127.0.0.1 with an ephemeral port, running in its own threads
// inside the test process. Routes are registered by path (query strings ignored) and
// can be replaced while the server runs.
class FixtureServer final
{
public:
    // On an ephemeral port, or on `port` (a server started again where one stood before);
    // port() is -1 when `port` cannot be had.
    explicit FixtureServer(int port = 0);
    ~FixtureServer();
    FixtureServer(const FixtureServer &) = delete;
    FixtureServer &operator=(const FixtureServer &) = delete;

    int port() const;
    QUrl url(const QString &path) const;
    // "http://127.0.0.1:PORT", without a trailing slash.
    QString origin() const;

    // A complete body with Content-Length.
    void serveBody(const QString &path, const QByteArray &body,
                   const QByteArray &contentType = "text/html; charset=utf-8", int status = 200);
    // The body in chunked encoding, without Content-Length.
    void serveChunked(const QString &path, const QByteArray &body, int chunkSize = 4096);
    // The body in pieces of `chunkSize` bytes with `delayMs` before each, with Content-Length.
    void serveSlow(const QString &path, const QByteArray &body, int chunkSize, int delayMs,
                   const QByteArray &contentType = "application/octet-stream");
    // Announces the whole body's length but closes the connection after `sendBytes` bytes.
    void serveDropped(const QString &path, const QByteArray &body, qint64 sendBytes);
    // Announces the whole body's length, sends `sendBytes` bytes and then nothing more
    // until the server stops.
    void serveStalled(const QString &path, const QByteArray &body, qint64 sendBytes,
                      const QByteArray &contentType = "application/octet-stream");
    // A response with `status`, a Location header and an empty body.
    void serveRedirect(const QString &path, const QString &location, int status = 302);
    // An error page: `status` with the given body.
    void serveStatus(const QString &path, int status, const QByteArray &body = {});
    // A response of `size` bytes generated on the fly (byte i is i * 31 mod 251), with
    // Content-Length, so large files need no memory in the server; `head`, when given,
    // stands over its first bytes.
    void serveGenerated(const QString &path, qint64 size, const QByteArray &head = {});
    static QByteArray generatedBytes(qint64 offset, qint64 size);

    // One answer of a scripted route.
    struct Step
    {
        Step(int status = 200, qint64 dropAfter = -1, QByteArray retryAfter = {})
            : status(status), dropAfter(dropAfter), retryAfter(std::move(retryAfter))
        {
        }

        int status = 200;      // 200: the body; anything else: a short error page
        qint64 dropAfter = -1; // the connection closes after this many bytes of the body
        QByteArray retryAfter; // a Retry-After header, when set
        // How this answer treats a resume. A server that keeps its word answers
        // "bytes=N-" with If-Range equal to its ETag by a 206 from N, and anything else
        // with the whole body as 200.
        QByteArray etag = "\"v1\"";  // this answer's ETag (none when empty)
        QByteArray lastModified;     // this answer's Last-Modified, when set
        QByteArray otherBody;        // this answer serves another version of the file
        bool ignoreIfRange = false;  // a range is answered whatever If-Range says
        qint64 rangeFrom = -1;       // a 206 from this byte, whatever was asked (or not)
        qint64 rangeLength = -1;     // that 206 holds only this many bytes
        int trickleMs = 0;           // one byte every this many milliseconds
        bool newVersionEachTime = false; // each answer is another version, with an ETag of its own
    };
    // Each request to `path` takes the next step (the last one repeats). With `ranges`,
    // a resume is answered as the step says; without, every answer is the whole body.
    void serveScript(const QString &path, const QByteArray &body, const QList<Step> &steps,
                     bool ranges = true);
    // A route whose answer a function makes from the request's body and query, on the
    // server's threads (it must only read what it shares, or guard it).
    struct Answer
    {
        Answer(int status = 200, QByteArray body = {}, QByteArray contentType = "application/json",
               QByteArray retryAfter = {})
            : status(status), body(std::move(body)), contentType(std::move(contentType)),
              retryAfter(std::move(retryAfter))
        {}
        int status;
        QByteArray body;
        QByteArray contentType;
        QByteArray retryAfter; // sent as the Retry-After header when set
    };
    using Handler = std::function<Answer(const QByteArray &body, const QByteArray &query)>;
    void serveFunction(const QString &path, Handler handler);

    // What a scripted route answered each request to `path` with: the status (200, 206 or
    // the step's error), the body's first byte and how many body bytes were sent.
    struct Sent
    {
        int status = 0;
        qint64 from = 0;
        qint64 bytes = 0;
    };
    QList<Sent> answersSent(const QString &path) const;
    // The Range header of every request to `path` so far (empty where there was none).
    QList<QByteArray> rangesAsked(const QString &path) const;

    // How many requests reached `path` so far, and a header of the last one.
    int hits(const QString &path) const;
    QByteArray lastHeader(const QString &path, const QByteArray &name) const;
    // The query string of the last request to `path` as it was sent (GET), or its body (POST).
    QByteArray lastQuery(const QString &path) const;

    // Watches the requests whose path starts with `prefix`: when each came (milliseconds
    // since the server started) and how many were answered at once at most. A request is
    // being answered until its body has been sent (for a body sent in one piece, until the
    // server has handed it over).
    void watch(const QString &prefix);
    QList<qint64> requestTimes(const QString &prefix) const;
    int peakConcurrent(const QString &prefix) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace lyrobin::test
