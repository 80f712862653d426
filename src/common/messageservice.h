#pragma once

#include <QString>

namespace lyrobin {

// Everything the user must be told goes through this service, so tests can answer it
// without a window ever blocking them.
class MessageService
{
public:
    virtual ~MessageService() = default;

    // Opens a new, non-modal message window and returns at once.
    virtual void showMessage(const QString &title, const QString &message) = 0;

    // A modal box with the critical icon and one OK button; returns when it is dismissed.
    virtual void showCriticalBox(const QString &title, const QString &message) = 0;

    // A modal box asking whether to go on: true when the user chose `goOn`, false for
    // "稍后" or a closed box.
    virtual bool askToGoOn(const QString &title, const QString &message, const QString &goOn) = 0;
};

} // namespace lyrobin
