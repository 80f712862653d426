/*
 * Drives a hidden browser page as a source of song addresses. resolve() records the job and starts
 * the earliest-read timer, then submits at once, or through the floor timer when the previous
 * submission was under LeastGapMs ago. submit() holds the song in m_pending while a load runs, and
 * runSubmit() then empties the address blocks and clicks the form in one script. The answer is
 * ready when a new document completes (handleLoadFinished) or the watch timer sees the blocks
 * settle (watchBlocks). readWhenReady() reads the markup only once both readiness and the
 * earliest-read time hold; m_resolution and m_submissions let callbacks for abandoned songs return
 * without effect.
 */
#include "sources/resolverpage.h"

#include "download/resolver.h"

#include <algorithm>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// A page that answers every script dialog itself, silently.
class SilentPage final : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override
    {
        return false;
    }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override
    {
        return {};
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                  const QString &) override
    {}
};

// A JavaScript string literal for `text`.
QString scriptString(const QString &text)
{
    // Encoding a one-element JSON array and cutting off its brackets yields a quoted, escaped
    // literal; the text a"b becomes ["a\"b"] and then "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// No longer than this is a submission watched (the queue gives up much sooner).
constexpr int WatchAtMostMs = 60000;

// The ids of the five blocks, in quality order, as a script array.
QString blockIdsScript()
{
    QStringList ids;
    for (const Quality &q : Qualities)
        ids.append(u'\'' + q.blockId.toString() + u'\'');
    return u'[' + ids.join(u',') + u']';
}

// Padding to one entry per quality keeps comparisons with m_before and m_seen at equal length,
// even when the script returned fewer texts or no list at all.
QStringList blockTexts(const QVariant &value)
{
    QStringList texts;
    for (const QVariant &text : value.toList())
        texts.append(text.toString());
    while (texts.size() < int(Qualities.size()))
        texts.append(QString());
    return texts;
}

} // namespace

// All-blank blocks never count. Blocks equal to those before the submission count only for the
// same song asked again: a different song with unchanged blocks is still showing the previous
// answer.
bool inPlaceAnswer(const QStringList &now, const QStringList &before, bool sameSong)
{
    const bool any = std::any_of(now.begin(), now.end(), [](const QString &t) { return !t.trimmed().isEmpty(); });
    return any && (sameSong || now != before);
}

ResolverPage::ResolverPage(QObject *parent)
    : SongSource(parent), m_readTimer(new QTimer(this)), m_floorTimer(new QTimer(this)),
      m_warmUpTimer(new QTimer(this)), m_watch(new QTimer(this))
{
    // This timer repeats, unlike the three single-shot timers below, and polls the blocks until
    // watchBlocks stops it.
    m_watch->setInterval(WatchMs);
    connect(m_watch, &QTimer::timeout, this, &ResolverPage::watchBlocks);
    // The waits are minimums: a coarse timer may fire up to 5 % early.
    for (QTimer *timer : {m_readTimer, m_floorTimer, m_warmUpTimer}) {
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
    }
    connect(m_readTimer, &QTimer::timeout, this, [this] {
        m_earliestPassed = true;
        readWhenReady();
    });
    // The floor timer sends the song only while a callback still waits, so a gap that ends after
    // cancel() sends nothing.
    connect(m_floorTimer, &QTimer::timeout, this, [this] {
        if (m_done) {
            m_sinceLastSubmit.start();
            submit(m_job.songId);
        }
    });
    m_warmUpTimer->setInterval(WarmUpMs);
    // The warm-up goes out only while no song is being resolved, so its answer can never be read
    // as a song's.
    connect(m_warmUpTimer, &QTimer::timeout, this, [this] {
        if (!m_done)
            submit(WarmUpSong);
    });
}

ResolverPage::~ResolverPage()
{
    delete m_page; // before its profile
    m_page = nullptr;
}

QWebEnginePage *ResolverPage::page() const
{
    // Made on first need: the browser engine starts only for a resolver page in use.
    if (!m_page) {
        auto *self = const_cast<ResolverPage *>(this);
        m_profile = new QWebEngineProfile(self); // off the record
        // Every download the page asks for is cancelled, so nothing is written to disk.
        connect(m_profile, &QWebEngineProfile::downloadRequested, self,
                [](QWebEngineDownloadRequest *download) { download->cancel(); });
        m_page = new SilentPage(m_profile, self);
        m_page->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        m_page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        m_page->setAudioMuted(true);
        // m_loading follows every load, including one the page's own script starts after the form
        // is clicked, so submit() waits for that load to finish.
        connect(m_page, &QWebEnginePage::loadStarted, self, [self] { self->m_loading = true; });
        connect(m_page, &QWebEnginePage::loadFinished, self, &ResolverPage::handleLoadFinished);
    }
    return m_page;
}

void ResolverPage::navigate(const QUrl &address)
{
    m_home = address;
    page()->load(address);
}

void ResolverPage::open(const QUrl &address)
{
    navigate(address);
    m_warmUpTimer->start();
}

void ResolverPage::resolve(const SongJob &job, int earliestReadMs, Done done)
{
    // Raising m_resolution makes a markup read still in flight for an earlier song return without
    // calling its callback.
    ++m_resolution;
    m_job = job;
    m_done = std::move(done);
    m_earliestPassed = false;
    m_reading = false;
    // A negative wait is clamped to 0; even then m_earliestPassed becomes true only when the timer
    // fires from the event loop.
    m_readTimer->start(std::max(0, earliestReadMs));
    // With no submission yet, the gap counts as already passed. If the last one was 20 ms ago, the
    // floor timer waits the remaining 40 ms.
    const qint64 since = m_sinceLastSubmit.isValid() ? m_sinceLastSubmit.elapsed() : LeastGapMs;
    if (since < LeastGapMs) {
        m_floorTimer->start(int(LeastGapMs - since));
        return;
    }
    m_sinceLastSubmit.start();
    submit(job.songId);
}

void ResolverPage::cancel()
{
    ++m_resolution;
    m_done = {};
    m_readTimer->stop();
    m_floorTimer->stop();
    stop();
}

// Reads the answer once the earliest reading has passed and a document that came after the
// song (or the blocks written in place) holds it.
void ResolverPage::readWhenReady()
{
    // m_reading keeps a second markup read from starting when both the read timer and a finished
    // load call this; a waiting floor timer means the song has not even been sent.
    if (!m_done || !m_earliestPassed || m_reading || m_floorTimer->isActive() || !answerReady())
        return;
    m_reading = true;
    const quint64 resolution = m_resolution;
    readMarkup([this, resolution](const QString &markup) {
        if (resolution != m_resolution || !m_done)
            return; // given up meanwhile
        SongJob read = m_job;
        read.addresses = readResolverResult(markup);
        // m_done is emptied before it is called, so a resolve() started from inside the callback
        // keeps its own callback.
        std::exchange(m_done, {})(read);
    });
}

void ResolverPage::stop()
{
    m_watch->stop();
    if (!m_page)
        return;
    m_page->triggerAction(QWebEnginePage::Stop);
}

void ResolverPage::submit(const QString &songId)
{
    // Each new song is allowed one reload of the home page if its form is missing.
    m_reloadedForForm = false;
    // Only the latest song waits for the load to end; an earlier pending one is overwritten.
    if (m_loading) {
        m_pending = songId;
        return;
    }
    runSubmit(songId);
}

void ResolverPage::runSubmit(const QString &songId)
{
    m_pending.reset();
    // Documents completed after this snapshot count as the answer; the earlier ones do not.
    m_documentsAtSubmit = m_documents;
    m_inPlaceReady = false;
    // Remembering the previous song lets inPlaceAnswer accept unchanged blocks when the same song
    // is asked for again.
    m_songBefore = m_song;
    m_song = songId;
    m_before.clear();
    m_seen.clear();
    m_sinceSubmit.start();
    m_watch->stop();
    // Script results from a superseded submission see a different counter and are ignored.
    const int submission = ++m_submissions;
    QPointer<ResolverPage> self(this);
    // The blocks are emptied first: a page that writes its answer in place, or only some of
    // the blocks, never shows the previous song's addresses as this one's.
    page()->runJavaScript(u"(function (id) {"
                          u"  var mid = document.getElementById('mid');"
                          u"  var sub = document.getElementById('sub');"
                          u"  if (!mid || !sub) return false;"
                          u"  var before = "_s + blockIdsScript() + u".map(function (k) {"
                          u"    var e = document.getElementById(k);"
                          u"    if (!e) return '';"
                          u"    var t = e.textContent; e.textContent = ''; return t; });"
                          u"  mid.value = id; sub.click(); return before;"
                          u"})("_s +
                              scriptString(songId) + u")"_s,
                          [self, submission, songId](const QVariant &sent) {
                              if (!self || submission != self->m_submissions)
                                  return;
                              // A list means the form was found and clicked: the blocks' previous
                              // texts become m_before, and watching starts.
                              if (sent.typeId() == QMetaType::QVariantList) {
                                  self->m_before = blockTexts(sent);
                                  self->m_watch->start();
                                  return;
                              }
                              // No form here (a half-loaded or foreign page): back to the
                              // resolver's own page, and the song goes out from there.
                              if (self->m_reloadedForForm || self->m_home.isEmpty())
                                  return;
                              self->m_reloadedForForm = true;
                              self->m_pending = songId;
                              // m_loading is set at once, so a submit() arriving before
                              // loadStarted still waits for this load.
                              self->m_loading = true;
                              self->page()->load(self->m_home);
                          });
}

void ResolverPage::watchBlocks()
{
    // Watching ends once a song is pending, a document has completed, the blocks are already
    // ready, or WatchAtMostMs have passed since the submission.
    if (m_pending || m_documents > m_documentsAtSubmit || m_inPlaceReady ||
        m_sinceSubmit.elapsed() > WatchAtMostMs) {
        m_watch->stop(); // answered, or long given up
        return;
    }
    const int submission = m_submissions;
    QPointer<ResolverPage> self(this);
    page()->runJavaScript(blockIdsScript() + u".map(function (k) {"
                                             u"  var e = document.getElementById(k); return e ? e.textContent : ''; })"_s,
                          [self, submission](const QVariant &value) {
                              if (!self || submission != self->m_submissions || self->m_inPlaceReady)
                                  return;
                              const QStringList now = blockTexts(value);
                              // Any change restarts the settling clock and the look count.
                              if (now != self->m_seen) {
                                  self->m_seen = now;
                                  self->m_seenSince.start();
                                  self->m_seenLooks = 0;
                              }
                              ++self->m_seenLooks;
                              if (!inPlaceAnswer(now, self->m_before, self->m_song == self->m_songBefore))
                                  return;
                              // Blocks written one by one are the whole answer once all are
                              // there, or once they stop changing.
                              const bool all = std::none_of(now.begin(), now.end(),
                                                            [](const QString &t) { return t.trimmed().isEmpty(); });
                              // With three of five blocks filled, they count only after staying
                              // unchanged for 1000 ms and at least 4 looks; at 150 ms per look the
                              // time limit is the one that decides.
                              if (!all && (self->m_seenSince.elapsed() < SettledMs || self->m_seenLooks < SettledLooks))
                                  return;
                              self->m_inPlaceReady = true;
                              self->m_watch->stop();
                              self->readWhenReady();
                          });
}

void ResolverPage::readMarkup(std::function<void(const QString &)> done)
{
    QPointer<ResolverPage> self(this);
    page()->runJavaScript(u"document.documentElement ? document.documentElement.outerHTML : ''"_s,
                          [self, done = std::move(done)](const QVariant &result) {
                              if (self)
                                  done(result.toString());
                          });
}

void ResolverPage::handleLoadFinished(bool ok)
{
    // After a failed load the pending song is still submitted on whatever the page shows, but the
    // failed document is not counted as an answer.
    m_loading = false;
    if (!ok) {
        if (m_pending)
            runSubmit(*m_pending);
        return;
    }
    // Scrolled to 160 without scroll bars, and no context menu.
    page()->runJavaScript(u"document.documentElement.scrollTop = 160;"
                          u"if (document.body) { document.body.setAttribute('scroll', 'no');"
                          u"  document.body.style.overflow = 'hidden'; }"
                          u"document.oncontextmenu = function () { return false; };"_s);
    // Every successful load is counted, including the reload made for a missing form.
    ++m_documents;
    if (m_pending)
        runSubmit(*m_pending); // this document came before the song: it is no answer
    emit documentCompleted(m_documents);
    // Called last, so a document that completes the answer is read now if the earliest read time
    // has already passed.
    readWhenReady();
}

} // namespace lyrobin
