#pragma once

#include "parse/songrows.h"

#include <initializer_list>
#include <optional>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

namespace lyrobin {

// What a current page says about its list beside the rows.
struct PageListInfo
{
    QString title;
    QString description;
    QString coverAddress; // absolute (a protocol-relative address gets "https:"), or empty
    // An album's: its singers (joined with "/") and its genre, where the details name them.
    QString albumArtist;
    QString genre;
    bool isEmpty() const { return title.isEmpty() && description.isEmpty() && coverAddress.isEmpty(); }
};

// The data a current page carries in its `window.__INITIAL_DATA__ = {...}` script.
struct PageData
{
    SongColumns columns;            // from its "songList", with the spare entry; none when absent
    std::optional<qsizetype> total; // the songs the list has, when the data says so beside the list
    PageListInfo list;              // from "detail" or "singerDetail"
};

// The object after `__INITIAL_DATA__ =` as JSON text, with the tokens that only JavaScript
// knows rewritten outside strings (undefined, NaN, Infinity and unquoted keys; single-quoted
// strings and \x or \' escapes). Nothing when the page has no such object or it never ends.
std::optional<QString> initialDataJson(QStringView page);

// Reads the data block of a current page. Song links are made absolute on `siteOrigin`
// ("/n/ryqq/songDetail/" and the song's mid). Nothing when the block is missing or is not
// an object that JSON can read.
std::optional<PageData> readPageData(QStringView page, QStringView siteOrigin);

// A JSON number as a whole number (its fraction dropped); nothing for anything else, or for
// a number outside what 64 bits hold (answers from outside can say 1e300).
std::optional<qint64> wholeNumber(const QJsonValue &value);

// A JSON value as text: a string trimmed, a number written out (a whole one in full, as ids
// are); empty for anything else.
QString jsonText(const QJsonValue &value);
// The first of `keys` that `object` holds as a non-empty text.
QString firstJsonText(const QJsonObject &object, std::initializer_list<QStringView> keys);

// Seconds as "mm:ss" (minutes past 99 keep their digits); empty for a negative count.
QString durationText(qint64 seconds);

// `address` made absolute on `siteOrigin` for a page link: a protocol-relative address
// gets "https:", a path gets the origin; only http and https addresses are kept.
QString absoluteSiteAddress(const QString &address, QStringView siteOrigin);

} // namespace lyrobin
