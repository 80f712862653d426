/*
 * Reads a page's song list and list details from the JavaScript object assigned to
 * "__INITIAL_DATA__" in its scripts. initialDataJson finds the assignment and rewrites the object
 * literal into strict JSON up to its matching closing bracket: it quotes bare keys, converts
 * string escapes and replaces values JSON lacks with null. readPageData parses that and takes the
 * heading, description and cover from "detail" or "singerDetail". It then turns every object in
 * the first "songList" array it finds into one entry of each column. jsonText, firstJsonText and
 * wholeNumber give the uniform reading of strings and numbers all of this uses.
 */
#include "parse/pagedata.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

bool isIdentifierStart(QChar c)
{
    return c.isLetter() || c == u'_' || c == u'$';
}

bool isIdentifierPart(QChar c)
{
    return isIdentifierStart(c) || c.isDigit();
}

// Copies a quoted JavaScript string starting at page[i] (the opening quote) as a JSON
// string; returns the index after its closing quote, or -1 when it never closes.
qsizetype copyString(QStringView text, qsizetype i, QString &out)
{
    const QChar quote = text.at(i);
    out += u'"';
    for (++i; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == quote) {
            out += u'"';
            return i + 1;
        }
        if (c == u'\\') {
            // A backslash as the text's last unit leaves the string unclosed.
            if (i + 1 >= text.size())
                return -1;
            const QChar next = text.at(++i);
            switch (next.unicode()) {
            case u'\'':
                out += u'\'';
                break;
            case u'x':
                if (i + 2 < text.size()) {
                    out += u"\\u00"_s + text.sliced(i + 1, 2);
                    i += 2;
                }
                break;
            case u'v':
                out += u"\\u000b"_s;
                break;
            case u'0':
                out += u"\\u0000"_s;
                break;
            case u'\n':
                break; // a line continuation
            default:
                out += u'\\';
                out += next;
            }
            continue;
        }
        // JSON quotes only with '"', so a bare '"' inside a single-quoted string needs an escape.
        if (c == u'"') {
            out += u"\\\""_s; // inside a single-quoted string
            continue;
        }
        if (c.unicode() < 0x20) {
            out += u"\\u%1"_s.arg(c.unicode(), 4, 16, QChar(u'0'));
            continue;
        }
        out += c;
    }
    return -1;
}

QString coverAddress(QString address)
{
    if (address.startsWith(u"//"_s))
        address.prepend(u"https:"_s);
    const QUrl url(address);
    return url.isValid() && (url.scheme() == u"https"_s || url.scheme() == u"http"_s) ? address : QString();
}

// The object that holds "songList" as an array: the root or one of its objects, breadth
// first and a few levels deep.
std::optional<QJsonObject> songListHolder(const QJsonObject &root)
{
    // Depth 0 is the root, so holders up to three objects below it are found. The shallowest wins,
    // and within one level the first in iteration order; arrays are not entered.
    QList<QJsonObject> level{root};
    for (int depth = 0; depth < 4 && !level.isEmpty(); ++depth) {
        QList<QJsonObject> next;
        for (const QJsonObject &object : level) {
            if (object.value(u"songList").isArray())
                return object;
            for (const QJsonValue &value : object) {
                if (value.isObject())
                    next.append(value.toObject());
            }
        }
        level = std::move(next);
    }
    return std::nullopt;
}

void appendSong(SongColumns &columns, const QJsonObject &song, QStringView siteOrigin)
{
    // An empty title does not stop the row from being appended.
    QString title = firstJsonText(song, {u"name", u"title"});
    QStringList singers;
    for (const QJsonValue &singer : song.value(u"singer").toArray()) {
        const QString name =
            singer.isObject() ? firstJsonText(singer.toObject(), {u"name", u"title"}) : jsonText(singer);
        if (!name.isEmpty())
            singers.append(name);
    }
    const QJsonValue album = song.value(u"album");
    const QString albumName =
        album.isObject() ? firstJsonText(album.toObject(), {u"name", u"title"}) : jsonText(album);
    const QJsonValue interval = song.value(u"interval");
    // "interval" in seconds wins when it is a number, so 245 gives "04:05"; otherwise the
    // "playTime" text is used as it stands.
    const QString duration =
        wholeNumber(interval) ? durationText(*wholeNumber(interval)) : firstJsonText(song, {u"playTime"});
    const QString mid = firstJsonText(song, {u"mid"});
    columns.titles.append(title);
    columns.singers.append(singers.join(u'/'));
    columns.albums.append(albumName);
    columns.durations.append(duration);
    // Without a "mid" the song gets no link, but its row is kept.
    columns.songLinks.append(mid.isEmpty() ? QString() : siteOrigin + u"/n/ryqq/songDetail/"_s + mid);
}

PageListInfo listInfo(const QJsonObject &root)
{
    PageListInfo info;
    const QJsonObject detail = root.value(u"detail").toObject();
    const QJsonObject singer = root.value(u"singerDetail").toObject();
    // "detail" is read first. "singerDetail" only fills what it left empty, preferring its nested
    // "basic_info", "ex_info" and "pic" objects when they are present.
    if (!detail.isEmpty()) {
        info.title = firstJsonText(detail, {u"title", u"name"});
        info.description = firstJsonText(detail, {u"desc", u"description"});
        info.coverAddress = coverAddress(firstJsonText(detail, {u"picurl", u"picUrl", u"cover", u"logo"}));
    }
    if (!singer.isEmpty()) {
        const QJsonObject basic = singer.value(u"basic_info").toObject();
        const QJsonObject extra = singer.value(u"ex_info").toObject();
        const QJsonObject pic = singer.value(u"pic").toObject();
        if (info.title.isEmpty())
            info.title =
                basic.isEmpty() ? firstJsonText(singer, {u"name", u"title"}) : firstJsonText(basic, {u"name"});
        if (info.description.isEmpty())
            info.description = extra.isEmpty() ? firstJsonText(singer, {u"desc"}) : firstJsonText(extra, {u"desc"});
        if (info.coverAddress.isEmpty()) {
            info.coverAddress =
                coverAddress(pic.isEmpty() ? firstJsonText(singer, {u"pic", u"picurl"})
                                           : firstJsonText(pic, {u"pic", u"big_black", u"big_white"}));
        }
    }
    return info;
}

} // namespace

std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // 2^63 itself does not fit; every double below it in size does.
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0))
        return std::nullopt;
    // The cast drops any fraction, so 3.7 gives 3 and -3.7 gives -3. The negated range test above
    // also rejects NaN, since every comparison with it is false.
    return qint64(d);
}

QString jsonText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().trimmed();
    // Ids come as numbers too: a whole one is written out in full.
    if (const std::optional<qint64> n = wholeNumber(value); n && double(*n) == value.toDouble())
        return QString::number(*n);
    // A whole number was written in full above, so 1e15 gives "1000000000000000". A number with a
    // fraction or beyond the qint64 range keeps 15 significant digits, so 0.5 gives "0.5".
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 15);
    // Booleans, null, arrays and objects give the empty text.
    return {};
}

QString firstJsonText(const QJsonObject &object, std::initializer_list<QStringView> keys)
{
    // Keys are tried in order. An empty or blank-only string counts as absent, and the next key is
    // tried.
    for (QStringView key : keys) {
        const QString text = jsonText(object.value(key));
        if (!text.isEmpty())
            return text;
    }
    return {};
}

QString durationText(qint64 seconds)
{
    if (seconds < 0)
        return {};
    // Minutes are not wrapped into hours: 3725 seconds gives "62:05" and 5 gives "00:05".
    return u"%1:%2"_s.arg(seconds / 60, 2, 10, QChar(u'0')).arg(seconds % 60, 2, 10, QChar(u'0'));
}

QString absoluteSiteAddress(const QString &address, QStringView siteOrigin)
{
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return {};
    // The trailing "/" makes the origin a directory, so "n/x" and "/n/x" both resolve under it. A
    // protocol-relative "//host/a" is given https first, and only http or https results with a
    // host are returned.
    const QUrl base(siteOrigin + u'/');
    const QUrl url = base.resolved(QUrl(trimmed.startsWith(u"//"_s) ? u"https:"_s + trimmed : trimmed));
    if (!url.isValid() || (url.scheme() != u"https"_s && url.scheme() != u"http"_s) || url.host().isEmpty())
        return {};
    return url.toString();
}

std::optional<QString> initialDataJson(QStringView page)
{
    static constexpr QStringView Name = u"__INITIAL_DATA__";
    qsizetype at = 0;
    qsizetype start = -1;
    // The assignment: the name, blanks, "=", blanks, "{".
    while ((at = page.indexOf(Name, at)) >= 0) {
        at += Name.size();
        qsizetype i = at;
        while (i < page.size() && page.at(i).isSpace())
            ++i;
        // A use of the name that is not an assignment, such as a read, is skipped, and the search
        // goes on after it.
        if (i >= page.size() || page.at(i) != u'=')
            continue;
        ++i;
        while (i < page.size() && page.at(i).isSpace())
            ++i;
        // Only an object literal is accepted; "= [" or "= null" after the name keeps the search
        // going.
        if (i < page.size() && page.at(i) == u'{') {
            start = i;
            break;
        }
    }
    if (start < 0)
        return std::nullopt;

    QString json;
    json.reserve(page.size() - start);
    QList<QChar> closers; // what each open bracket waits for
    // Outside strings, numbers and names, every character is copied as it is, including blanks,
    // commas and colons. Whatever script follows the object is never read.
    for (qsizetype i = start; i < page.size();) {
        const QChar c = page.at(i);
        if (c == u'"' || c == u'\'') {
            i = copyString(page, i, json);
            if (i < 0)
                return std::nullopt;
            continue;
        }
        if (c.isDigit()) {
            // A number, exponent included, so its "e" is not read as a word.
            qsizetype end = i + 1;
            while (end < page.size()) {
                const QChar d = page.at(end);
                // A sign belongs to the number only right after "e" or "E". In "1e-5" the "-" is
                // kept, and in "1-2" the number stops at "-".
                const bool sign =
                    (d == u'+' || d == u'-') && (page.at(end - 1) == u'e' || page.at(end - 1) == u'E');
                if (!d.isDigit() && d != u'.' && d != u'e' && d != u'E' && !sign)
                    break;
                ++end;
            }
            json += page.sliced(i, end - i);
            i = end;
            continue;
        }
        if (isIdentifierStart(c)) {
            qsizetype end = i + 1;
            while (end < page.size() && isIdentifierPart(page.at(end)))
                ++end;
            const QStringView word = page.sliced(i, end - i);
            qsizetype after = end;
            while (after < page.size() && page.at(after).isSpace())
                ++after;
            // A name followed by ":" is a key, so {a: 1} becomes {"a": 1}.
            if (after < page.size() && page.at(after) == u':') {
                json += u'"' + word + u'"'; // an unquoted key
            } else if (word == u"true" || word == u"false" || word == u"null") {
                json += word;
            } else {
                // undefined, NaN, Infinity and anything else a value cannot be in JSON
                if (json.endsWith(u'-') || json.endsWith(u'+'))
                    json.chop(1);
                // The chop above makes -Infinity become null rather than -null.
                json += u"null"_s;
            }
            i = end;
            continue;
        }
        if (c == u'{' || c == u'[') {
            closers.append(c == u'{' ? u'}' : u']');
        } else if (c == u'}' || c == u']') {
            // A closer with nothing open or of the wrong kind, as in "{]", ends the reading with
            // nothing.
            if (closers.isEmpty() || closers.takeLast() != c)
                return std::nullopt; // brackets that do not match: no object
            // When the first "{" closes, the JSON is complete and returned.
            if (closers.isEmpty()) {
                json += c;
                return json;
            }
        }
        json += c;
        ++i;
    }
    // Reaching the end of the page with brackets still open gives nothing.
    return std::nullopt;
}

std::optional<PageData> readPageData(QStringView page, QStringView siteOrigin)
{
    const std::optional<QString> json = initialDataJson(page);
    if (!json)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json->toUtf8(), &error);
    // The rewritten text must parse as a JSON object. Any JavaScript left over makes the whole
    // page data absent rather than partly read.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();

    PageData data;
    // List info is read even when no song list is found, so a page can give details with empty
    // columns.
    data.list = listInfo(root);
    if (const std::optional<QJsonObject> holder = songListHolder(root)) {
        for (const QJsonValue &song : holder->value(u"songList").toArray()) {
            if (song.isObject())
                appendSong(data.columns, song.toObject(), siteOrigin);
        }
        // The spare empty entry is added only after at least one song.
        if (data.columns.titles.size() > 0) {
            for (TextColumn *column : {&data.columns.titles, &data.columns.singers, &data.columns.albums,
                                       &data.columns.durations, &data.columns.songLinks})
                column->append(QStringView()); // the spare entry
        }
        // The first key holding a non-negative whole number gives the total; a negative or
        // non-numeric value lets the next key be tried. When none qualifies, data.total keeps its
        // default.
        for (QStringView key :
             {u"total", u"totalNum", u"total_num", u"songTotal", u"songNum", u"songnum", u"total_song_num"}) {
            const QJsonValue total = holder->value(key);
            if (const std::optional<qint64> n = wholeNumber(total); n && *n >= 0) {
                data.total = qsizetype(*n);
                break;
            }
        }
    }
    return data;
}

} // namespace lyrobin
