/*
 * Turns one parse into a compact JSON object: the outcome's rows as arrays of cells, plus the
 * parser's current header text and cover address.
 */
#include "parse/parsereport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace lyrobin {

QByteArray parseReportJson(const SongPageParser &parser, const ParseOutcome &outcome)
{
    QJsonArray rows;
    // No rows gives an empty array.
    if (outcome.rows) {
        for (qsizetype r = 0; r < outcome.rows->size(); ++r) {
            QJsonArray cells;
            for (const QString &cell : outcome.rows->row(r))
                cells.append(cell);
            rows.append(cells);
        }
    }
    const ListHeader &header = parser.header();
    QJsonObject report;
    report.insert(u"kind"_s, pageKindName(outcome.kind));
    report.insert(u"rows"_s, rows);
    report.insert(u"description"_s, header.description);
    report.insert(u"listTitle"_s, header.listTitle);
    // Empty unless a cover is still requested; unlike takeCoverAddress, this adds "https:" without
    // changing the header.
    report.insert(u"coverAddress"_s,
                  header.coverRequested ? coverLoadAddress(header.coverAddress) : QString());
    if (!outcome.notices.isEmpty())
        report.insert(u"notices"_s, QJsonArray::fromStringList(outcome.notices));
    return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

} // namespace lyrobin
