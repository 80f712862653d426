#include "download/resolver.h"

#include "parse/splitpiece.h"

using namespace Qt::StringLiterals;

namespace lyrobin {

const Quality *qualityByCode(int code)
{
    if (code < 1 || code > int(Qualities.size()))
        return nullptr;
    return &Qualities[size_t(code - 1)];
}

ResolvedLinks readResolverResult(QStringView markup)
{
    ResolvedLinks links;
    for (size_t i = 0; i < Qualities.size(); ++i) {
        const QString marker = u"<pre id=\""_s + Qualities[i].blockId + u"\">"_s;
        const std::optional<QStringView> afterMarker = splitPiece(markup, marker, 1);
        const std::optional<QStringView> block =
            afterMarker ? splitPiece(*afterMarker, u"</pre>", 0) : std::nullopt;
        links[i] = block ? block->toString().remove(u"amp;"_s) : QString();
    }
    return links;
}

QString SafeFileName(QString &text)
{
    // The nine characters of the list, then the control characters.
    for (const QString &illegal : QStringView(u"\\-/-:-*-?-<->-|-\"").toString().split(u'-'))
        text.remove(illegal);
    // Direction marks and overrides too: "\u202egpm.exe" must not read as another name.
    text.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || u == 0x7f || u == 0x061c || u == 0x200e || u == 0x200f || (u >= 0x202a && u <= 0x202e) ||
               (u >= 0x2066 && u <= 0x2069);
    });
    // Cut on a whole character: never between the two halves of a surrogate pair.
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        const char16_t unit = text.at(i).unicode();
        const bool pair =
            QChar::isHighSurrogate(unit) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const qsizetype width = pair ? 2 : 1;
        const qsizetype charBytes = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (bytes + charBytes > MaxStemBytes) {
            text.truncate(i);
            break;
        }
        bytes += charBytes;
        i += width;
    }
    return text;
}

} // namespace lyrobin
