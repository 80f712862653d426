/*
 * Reads song rows and list details from page markup with libxml2's HTML parser and XPath.
 * readMarkupSongs parses the whole page once and finds every row of a "songlist__list" list.
 * readRow appends one entry to each of the five columns per row, so the columns stay the same
 * length. readListInfo then takes the heading, description and cover from the first matching
 * elements anywhere in the page. The unique_ptr aliases free the document, XPath context and
 * results; nodes returned by Query point into the document and are valid only while it lives.
 */
#include "parse/markupsongs.h"

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>
#include <memory>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

struct DocFree
{
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
struct ContextFree
{
    void operator()(xmlXPathContext *context) const { xmlXPathFreeContext(context); }
};
struct ObjectFree
{
    void operator()(xmlXPathObject *object) const { xmlXPathFreeObject(object); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;
using Context = std::unique_ptr<xmlXPathContext, ContextFree>;
using Object = std::unique_ptr<xmlXPathObject, ObjectFree>;

// An XPath test for an element whose class list holds `name`.
QByteArray hasClass(const char *name)
{
    // Padding both the normalised class list and the name with spaces matches whole class names
    // only. The class "a  songlist__time" becomes " a songlist__time ", which holds "
    // songlist__time " but not " songlist__t ".
    return "contains(concat(' ', normalize-space(@class), ' '), ' " + QByteArray(name) + " ')";
}

QString fromXml(const xmlChar *text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

QString attribute(xmlNode *node, const char *name)
{
    // xmlGetProp returns a copy the caller owns, or null when the attribute is absent; fromXml
    // turns null into the empty text.
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    const QString text = fromXml(value).trimmed();
    xmlFree(value);
    return text;
}

// The node's text with its blanks collapsed.
QString textOf(xmlNode *node)
{
    // xmlNodeGetContent joins the text of all descendants, so nested elements' text is included
    // here, unlike in ownTextOf.
    xmlChar *content = xmlNodeGetContent(node);
    const QString text = fromXml(content).simplified();
    xmlFree(content);
    return text;
}

// The node's own text, without what its child elements hold.
QString ownTextOf(xmlNode *node)
{
    QString text;
    // Only direct text children count, so <a>Title<span>sub</span></a> gives "Title".
    for (xmlNode *child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE)
            text += fromXml(child->content);
    }
    return text.simplified();
}

class Query final
{
public:
    explicit Query(xmlDoc *doc) : m_context(xmlXPathNewContext(doc)) {}

    // The nodes that `expression` finds from `from` (the document when null).
    QList<xmlNode *> nodes(const QByteArray &expression, xmlNode *from = nullptr) const
    {
        QList<xmlNode *> found;
        if (!m_context)
            return found;
        // The context node is set on every call, so one call's `from` never carries over to the
        // next.
        m_context->node = from;
        const Object result(xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(expression.constData()),
                                                   m_context.get()));
        if (!result || !result->nodesetval)
            return found;
        // The node pointers belong to the document; only the XPath object is freed when `result`
        // goes out of scope.
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            found.append(result->nodesetval->nodeTab[i]);
        return found;
    }

    xmlNode *first(const QByteArray &expression, xmlNode *from = nullptr) const
    {
        const QList<xmlNode *> found = nodes(expression, from);
        return found.isEmpty() ? nullptr : found.first();
    }

private:
    Context m_context;
};

// The nearest `li` that holds `node`.
xmlNode *enclosingItem(xmlNode *node)
{
    // The walk starts at the parent, so a `li` passed in is never returned as its own item.
    for (xmlNode *up = node ? node->parent : nullptr; up; up = up->parent) {
        if (up->type == XML_ELEMENT_NODE &&
            xmlStrcasecmp(up->name, reinterpret_cast<const xmlChar *>("li")) == 0)
            return up;
    }
    return nullptr;
}

// The first element with class `name` inside `item` that belongs to `item` itself, not to
// a row of a list nested in it.
xmlNode *ownCell(const Query &query, xmlNode *item, const char *name)
{
    for (xmlNode *cell : query.nodes(".//*[" + hasClass(name) + "]", item)) {
        // A cell inside a nested list's `li` has that inner `li` as its nearest item, so it is
        // skipped and the row's own cell is found.
        if (enclosingItem(cell) == item)
            return cell;
    }
    return nullptr;
}

void readRow(const Query &query, xmlNode *item, xmlNode *nameCell, SongColumns &columns,
             QStringView siteOrigin)
{
    // A link directly under the name cell supplies the title and the address. Without one, the row
    // has no song link and the title comes from the cell itself.
    xmlNode *link = query.first("./a", nameCell);
    QString title;
    QString address;
    if (link) {
        title = attribute(link, "title");
        if (title.isEmpty())
            title = ownTextOf(link);
        address = absoluteSiteAddress(attribute(link, "href"), siteOrigin);
    } else {
        title = attribute(nameCell, "title");
        if (title.isEmpty())
            title = ownTextOf(nameCell);
    }

    QStringList singers;
    if (xmlNode *artist = ownCell(query, item, "songlist__artist")) {
        for (xmlNode *a : query.nodes(".//a", artist)) {
            // Each artist link gives one name, preferring its title attribute. A cell with text
            // but no named links is taken whole as one singer.
            const QString name = attribute(a, "title").isEmpty() ? textOf(a) : attribute(a, "title");
            if (!name.isEmpty())
                singers.append(name);
        }
        if (singers.isEmpty() && !textOf(artist).isEmpty())
            singers.append(textOf(artist));
    }
    QString album;
    if (xmlNode *cell = ownCell(query, item, "songlist__album")) {
        xmlNode *a = query.first(".//a", cell);
        album = a && !attribute(a, "title").isEmpty() ? attribute(a, "title") : textOf(cell);
    }
    QString time;
    if (xmlNode *cell = ownCell(query, item, "songlist__time"))
        time = textOf(cell);

    // All five columns get one entry per row, empty where a cell is missing, so index i means the
    // same song in each.
    columns.titles.append(title);
    columns.singers.append(singers.join(u'/'));
    columns.albums.append(album);
    columns.durations.append(time);
    columns.songLinks.append(address);
}

PageListInfo readListInfo(const Query &query, QStringView siteOrigin)
{
    PageListInfo info;
    // first() searches the whole document, so the first heading on the page wins.
    if (xmlNode *heading = query.first("//*[" + hasClass("data__name_txt") + "]"))
        info.title = attribute(heading, "title").isEmpty() ? textOf(heading) : attribute(heading, "title");
    if (xmlNode *description = query.first("//*[" + hasClass("data__desc_txt") + "]"))
        info.description = textOf(description);
    if (xmlNode *picture = query.first("//img[" + hasClass("data__photo") + "]")) {
        const QString source = attribute(picture, "src");
        // A lazy picture's placeholder is no cover.
        if (!source.startsWith(u"data:"_s))
            info.coverAddress = absoluteSiteAddress(source, siteOrigin);
    }
    return info;
}

} // namespace

MarkupSongs readMarkupSongs(QStringView page, QStringView siteOrigin)
{
    MarkupSongs result;
    const QByteArray bytes = page.toUtf8();
    if (bytes.isEmpty())
        return result;
    // htmlReadMemory takes an int length, so the size is clamped. The bytes are UTF-8 and that
    // encoding is named so the parser does not guess. Recovery keeps broken markup readable, and
    // NONET stops the parser from fetching anything.
    const Doc doc(htmlReadMemory(bytes.constData(), int(std::min<qsizetype>(bytes.size(), INT_MAX)), nullptr,
                                 "UTF-8",
                                 HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                     HTML_PARSE_NONET | HTML_PARSE_COMPACT));
    if (!doc)
        return result;
    const Query query(doc.get());
    // Only `li` elements directly under the list are rows; a row without a name cell is skipped.
    for (xmlNode *item : query.nodes("//ul[" + hasClass("songlist__list") + "]/li")) {
        if (xmlNode *nameCell = ownCell(query, item, "songlist__songname_txt"))
            readRow(query, item, nameCell, result.columns, siteOrigin);
    }
    // The spare empty entry is added only when at least one row was read.
    if (result.columns.titles.size() > 0) {
        for (TextColumn *column : {&result.columns.titles, &result.columns.singers, &result.columns.albums,
                                   &result.columns.durations, &result.columns.songLinks})
            column->append(QStringView());
    }
    result.list = readListInfo(query, siteOrigin);
    return result;
}

} // namespace lyrobin
