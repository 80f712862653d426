#pragma once

#include "common/settings.h"

#include <QHash>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace lyrobin {

// Panel 2, "软件设置": every setting with a line beside it that says what is wrong, checked
// as it is edited. "保存" hands the values on (only when nothing is wrong); "恢复默认" puts
// the defaults back into the fields.
class SettingsPanel final : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsPanel(QWidget *parent = nullptr);

    void setDefaults(const Settings &defaults) { m_defaults = defaults; }
    void setValues(const Settings &settings);
    Settings values() const;
    // What the line beside `field` (a settings-file key) says; empty when all is well.
    QString problemText(const QString &field) const;

    QLineEdit *folderEdit() const { return m_folder; }
    QComboBox *sourceBox() const { return m_source; }
    QLineEdit *resolverEdit() const { return m_resolver; }
    QCheckBox *fallbackBox() const { return m_fallback; }
    QLineEdit *cookieEdit() const { return m_cookie; }
    QComboBox *lyricsBox() const { return m_lyrics; }
    QComboBox *lyricsEncodingBox() const { return m_lyricsEncoding; }
    QCheckBox *translationBox() const { return m_translation; }
    QSpinBox *transfersBox() const { return m_transfers; }
    QLineEdit *patternEdit() const { return m_pattern; }
    QComboBox *proxyBox() const { return m_proxyMode; }
    QLineEdit *proxyHostEdit() const { return m_proxyHost; }
    QSpinBox *proxyPortBox() const { return m_proxyPort; }
    QPushButton *saveButton() const { return m_save; }
    // 恢复默认: the first press asks (its caption turns to "确定恢复默认"), a second one within
    // RestoreConfirmMs puts the defaults back.
    static constexpr int RestoreConfirmMs = 5000;
    QPushButton *defaultsButton() const { return m_restore; }
    // The line beside the buttons: why 保存 cannot be pressed yet, or what it did.
    QString statusText() const;
    void setStatus(const QString &text, bool problem = false);

signals:
    void saved(const lyrobin::Settings &settings);

private:
    void check();

    Settings m_defaults;
    QLineEdit *m_folder;
    QComboBox *m_source;
    QLineEdit *m_resolver;
    QCheckBox *m_fallback;
    QLineEdit *m_cookie;
    QComboBox *m_lyrics;
    QComboBox *m_lyricsEncoding;
    QCheckBox *m_translation;
    QSpinBox *m_transfers;
    QSpinBox *m_gap;
    QCheckBox *m_tags;
    QCheckBox *m_skipSaved;
    QCheckBox *m_checkLossless;
    QLineEdit *m_pattern;
    QCheckBox *m_updates;
    QComboBox *m_proxyMode;
    QLineEdit *m_proxyHost;
    QSpinBox *m_proxyPort;
    QPushButton *m_save;
    QPushButton *m_restore;
    QLabel *m_status;
    QTimer *m_restoreArmed = nullptr;    // running: the next press of 恢复默认 puts the defaults back
    QHash<QString, QLabel *> m_problems; // by settings-file key
};

} // namespace lyrobin
