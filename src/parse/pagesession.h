#pragma once

#include "parse/songpage.h"

#include <QImage>
#include <QObject>
#include <QString>

class QTimer;

namespace lyrobin {

class CoverLoader;
class PageBrowser;

// One page of the site at a time, from its link to its songs: the browser loads the link,
// ParseWaitMs later the page's markup is read and parsed, and the list's cover is fetched
// when asked. A newer load during the wait starts the wait again for the newer link. A list
// read another way (the site's API) is parsed here too, so the header and the columns stay
// in one parser.
class PageSession final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageSession)

public:
    static constexpr int ParseWaitMs = 2000; // the page's own scripts fill it meanwhile
    static constexpr int CoverWaitMs = 100;

    PageSession(const QString &siteOrigin, SongPageParser::ErrorSink log, QObject *parent = nullptr);
    ~PageSession() override;

    // Loads `link` and parses it once the wait is over.
    void load(const QString &link);
    // Parses a list read for `link` another way, at once.
    void takeList(const QString &link, PageKind kind, SongColumns columns, const PageListInfo &info,
                  const QStringList &notices = {});
    // Forgets a wait under way: nothing is parsed for it.
    void stop();
    // Fetches the cover the last header asked for, CoverWaitMs from now.
    void loadCoverSoon();
    // Fetches `address` at once.
    void loadCover(const QString &address);

    // The link of the last load or list.
    const QString &link() const { return m_link; }
    const SongPageParser &parser() const { return m_parser; }
    PageBrowser *browser() const { return m_browser; }

signals:
    // The page of `link`, parsed. A page the browser had no document for gives an outcome
    // of kind None that changes nothing.
    void parsed(const QString &link, const lyrobin::ParseOutcome &outcome);
    // The browser says the page did not load, in a few words.
    void loadFailed(const QString &reason);
    // The cover, or a null image when it could not be fetched or read.
    void coverLoaded(const QImage &picture);

private:
    void readPage();

    SongPageParser m_parser;
    PageBrowser *m_browser = nullptr;
    CoverLoader *m_cover = nullptr;
    QTimer *m_parseTimer = nullptr;
    QTimer *m_coverTimer = nullptr;
    QString m_link;
};

} // namespace lyrobin
