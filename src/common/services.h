#pragma once

#include <QString>

namespace lyrobin {

class ErrorLog;
class MessageService;

// What the windows share for the whole run: where messages go, where errors are logged,
// the program folder and the music site's origin.
struct AppServices
{
    MessageService &messages;
    const ErrorLog &errorLog;
    QString programFolder;
    QString siteOrigin;
};

} // namespace lyrobin
