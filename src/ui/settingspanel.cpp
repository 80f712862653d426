/*
 * Shows every setting as an editor in one grid and validates it as the user edits. Each row's
 * caption comes from the settings table, and fields that can be wrong get a red problem label
 * keyed by their setting key. setValues fills the editors and values() reads them back into a
 * Settings. check() runs after each edit: it asks settingsProblems, fills the problem labels,
 * enables fields that depend on the proxy mode, source and lyrics mode, and holds back 保存 while
 * anything is wrong. 恢复默认 takes two presses within RestoreConfirmMs before it loads m_defaults.
 */
#include "ui/settingspanel.h"

#include "sources/registry.h"

#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace lyrobin {

namespace {

// The same caption labels a row and is the text of a check box, so one table entry names a setting
// everywhere.
const QString &caption(SettingId id)
{
    return settingField(id).caption;
}

// Plain text, so a problem message is shown exactly as settingsProblems wrote it and is never read
// as markup.
QLabel *problemLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(u"color: #d02020;"_s);
    return label;
}

} // namespace

SettingsPanel::SettingsPanel(QWidget *parent)
    : QWidget(parent), m_folder(new QLineEdit(this)), m_source(new QComboBox(this)),
      m_resolver(new QLineEdit(this)), m_fallback(new QCheckBox(caption(SettingId::QualityFallback), this)),
      m_cookie(new QLineEdit(this)), m_lyrics(new QComboBox(this)), m_lyricsEncoding(new QComboBox(this)),
      m_translation(new QCheckBox(caption(SettingId::LyricsTranslation), this)),
      m_transfers(new QSpinBox(this)), m_gap(new QSpinBox(this)),
      m_tags(new QCheckBox(caption(SettingId::WriteTags), this)),
      m_skipSaved(new QCheckBox(caption(SettingId::SkipSaved), this)),
      m_checkLossless(new QCheckBox(caption(SettingId::CheckLossless), this)), m_pattern(new QLineEdit(this)),
      m_updates(new QCheckBox(caption(SettingId::CheckUpdates), this)), m_proxyMode(new QComboBox(this)),
      m_proxyHost(new QLineEdit(this)), m_proxyPort(new QSpinBox(this)),
      m_save(new QPushButton(u"保存"_s, this)), m_restore(new QPushButton(u"恢复默认"_s, this)),
      m_status(new QLabel(this))
{
    // The spin boxes clamp what they are given, so setValues with maxTransfers 150 shows 99, and
    // values() then returns 99.
    m_transfers->setRange(0, 99);
    m_gap->setRange(0, 999999);
    m_gap->setSuffix(u" 毫秒"_s);
    m_proxyPort->setRange(0, 65535);
    // setValues and values() turn the combo index straight into the enum and back, so these
    // choices must be listed in ProxyMode's order; the same holds for the two lyrics lists below.
    m_proxyMode->addItems(settingField(SettingId::ProxyMode).choices);
    m_pattern->setToolTip(u"可用 {歌名} {歌手} {专辑} {序号}"_s);
    m_resolver->setPlaceholderText(u"http://..."_s);
    // The sources as registered: each with its caption, and its own fields enabled with it.
    for (const SourceEntry &entry : sourceEntries())
        m_source->addItem(entry.caption, entry.name);
    m_lyrics->addItems(settingField(SettingId::Lyrics).choices);
    m_lyricsEncoding->addItems(settingField(SettingId::LyricsEncoding).choices);
    // The cookie is a password: shown masked, never in a tooltip.
    m_cookie->setEchoMode(QLineEdit::Password);
    m_cookie->setPlaceholderText(u"可不填；会员可粘贴自己登录后的 Cookie"_s);
    auto *browse = new QPushButton(u"浏览..."_s, this);
    // A cancelled dialog returns an empty string and leaves the folder as it was; a chosen folder
    // is stored with the platform's separators.
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, u"选择下载文件夹"_s, m_folder->text());
        if (!folder.isEmpty())
            m_folder->setText(QDir::toNativeSeparators(folder));
    });

    // Patterns users ask for most: flat, a folder per singer and album, a folder per list.
    auto *presets = new QComboBox(this);
    presets->setObjectName(u"patternPresets"_s);
    presets->addItem(u"常用..."_s);
    // Narrow beside the pattern; the list opens as wide as its items.
    presets->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    presets->setMinimumContentsLength(6);
    presets->view()->setMinimumWidth(presets->view()->sizeHintForColumn(0) + 24);
    const std::pair<QString, QString> patterns[] = {
        {u"平铺: {歌名}"_s, u"{歌名}"_s},
        {u"歌手/专辑: {歌手}/{专辑}/{序号} {歌名}"_s, u"{歌手}/{专辑}/{序号} {歌名}"_s},
        {u"列表: {列表}/{歌名}"_s, u"{列表}/{歌名}"_s},
    };
    for (const auto &[caption, pattern] : patterns)
        presets->addItem(caption, pattern);
    // Item 0 is the "常用..." caption and changes nothing. Going back to it after each pick keeps
    // the caption on show and lets the same preset be picked again.
    connect(presets, &QComboBox::activated, this, [this, presets](int index) {
        if (index > 0)
            m_pattern->setText(presets->itemData(index).toString());
        presets->setCurrentIndex(0);
    });
    // Replaces the earlier tooltip, now that {列表} and sub-folders are offered.
    m_pattern->setToolTip(u"可用 {歌名} {歌手} {专辑} {序号} {列表}；用 / 分出文件夹"_s);

    auto *grid = new QGridLayout(this);
    grid->setColumnStretch(1, 1);
    int row = 0;
    // A row per field, captioned from the settings' table; a field that can be wrong has its
    // problem line, found by its key. A check box carries its own words.
    const auto addRow = [&](SettingId id, QWidget *field, bool canBeWrong, QWidget *extra = nullptr) {
        const SettingField &setting = settingField(id);
        // A check box gets an empty label in column 0; its caption is already its own text.
        grid->addWidget(new QLabel(qobject_cast<QCheckBox *>(field) ? QString() : setting.caption, this), row,
                        0);
        if (extra) {
            auto *box = new QHBoxLayout;
            box->addWidget(field, 1);
            box->addWidget(extra);
            grid->addLayout(box, row, 1);
        } else {
            grid->addWidget(field, row, 1);
        }
        if (canBeWrong) {
            QLabel *problem = problemLabel(this);
            // check() finds labels by problem.field. A problem whose field has no label here is
            // still counted in the status and still holds back 保存.
            m_problems.insert(setting.key, problem);
            grid->addWidget(problem, row, 2);
        }
        ++row;
    };
    addRow(SettingId::DownloadFolder, m_folder, true, browse);
    addRow(SettingId::AddressSource, m_source, false);
    addRow(SettingId::ResolverPage, m_resolver, true);
    addRow(SettingId::QualityFallback, m_fallback, false);
    addRow(SettingId::LoginCookie, m_cookie, true);
    addRow(SettingId::Transfers, m_transfers, true);
    addRow(SettingId::SubmissionGap, m_gap, true);
    addRow(SettingId::FileNamePattern, m_pattern, true, presets);
    addRow(SettingId::Lyrics, m_lyrics, false, m_translation);
    addRow(SettingId::LyricsEncoding, m_lyricsEncoding, false);
    addRow(SettingId::WriteTags, m_tags, false);
    addRow(SettingId::SkipSaved, m_skipSaved, false, m_checkLossless);
    addRow(SettingId::CheckUpdates, m_updates, false);
    addRow(SettingId::ProxyMode, m_proxyMode, false);
    addRow(SettingId::ProxyHost, m_proxyHost, true);
    addRow(SettingId::ProxyPort, m_proxyPort, true);
    auto *buttons = new QHBoxLayout;
    m_status->setTextFormat(Qt::PlainText);
    buttons->addWidget(m_status);
    buttons->addStretch(1);
    buttons->addWidget(m_restore);
    buttons->addWidget(m_save);
    // The button row spans all three columns. The stretch on the row below keeps every row at the
    // top when the panel is taller than it needs.
    grid->addLayout(buttons, row++, 0, 1, 3);
    grid->setRowStretch(row, 1);
    // Keeps room for problem text, so a message that appears or clears does not resize the field
    // column.
    grid->setColumnMinimumWidth(2, 260);

    for (QLineEdit *edit : {m_folder, m_resolver, m_pattern, m_proxyHost, m_cookie})
        connect(edit, &QLineEdit::textChanged, this, &SettingsPanel::check);
    for (QSpinBox *box : {m_transfers, m_gap, m_proxyPort})
        connect(box, &QSpinBox::valueChanged, this, &SettingsPanel::check);
    connect(m_proxyMode, &QComboBox::currentIndexChanged, this, &SettingsPanel::check);
    connect(m_source, &QComboBox::currentIndexChanged, this, &SettingsPanel::check);
    connect(m_lyrics, &QComboBox::currentIndexChanged, this, &SettingsPanel::check);
    // The values are read and checked again at click time, and saved carries that same fresh
    // reading.
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (settingsProblems(values()).isEmpty())
            emit saved(values());
    });
    // 恢复默认 asks first: a second press within a few seconds puts the defaults back.
    m_restoreArmed = new QTimer(this);
    m_restoreArmed->setSingleShot(true);
    m_restoreArmed->setInterval(RestoreConfirmMs);
    // When the confirmation runs out, the button gets its label back and check() replaces the
    // "再点一次" prompt with the current problems, or clears it.
    connect(m_restoreArmed, &QTimer::timeout, this, [this] {
        m_restore->setText(u"恢复默认"_s);
        check();
    });
    connect(m_restore, &QPushButton::clicked, this, [this] {
        // The first press only arms the timer; a press while it runs is the confirmation.
        if (!m_restoreArmed->isActive()) {
            m_restoreArmed->start();
            m_restore->setText(u"确定恢复默认"_s);
            setStatus(u"再点一次“确定恢复默认”，所有设置回到默认值（保存后生效）"_s, true);
            return;
        }
        m_restoreArmed->stop();
        m_restore->setText(u"恢复默认"_s);
        // setValues ends in check(), so problems and the status match the defaults; nothing is
        // kept until 保存.
        setValues(m_defaults);
    });
}

void SettingsPanel::setValues(const Settings &s)
{
    m_folder->setText(s.downloadFolder);
    // findData gives -1 for a source name that is not registered, and max turns that into the
    // first registered source.
    m_source->setCurrentIndex(std::max(0, m_source->findData(s.source)));
    m_resolver->setText(s.resolverPage);
    m_fallback->setChecked(s.qualityFallback);
    m_cookie->setText(s.loginCookie);
    m_lyrics->setCurrentIndex(int(s.lyrics.mode));
    m_lyricsEncoding->setCurrentIndex(int(s.lyrics.encoding));
    m_translation->setChecked(s.lyrics.translation);
    m_transfers->setValue(s.maxTransfers);
    m_gap->setValue(s.submissionGapMs);
    m_tags->setChecked(s.writeTags);
    m_skipSaved->setChecked(s.skipSaved);
    m_checkLossless->setChecked(s.checkLossless);
    m_pattern->setText(s.fileNamePattern);
    m_updates->setChecked(s.checkUpdates);
    m_proxyMode->setCurrentIndex(int(s.proxyMode));
    m_proxyHost->setText(s.proxyHost);
    m_proxyPort->setValue(s.proxyPort);
    check();
}

Settings SettingsPanel::values() const
{
    Settings s;
    // Text fields are trimmed, but the file-name pattern below is read as typed.
    s.downloadFolder = m_folder->text().trimmed();
    s.source = m_source->currentData().toString();
    s.resolverPage = m_resolver->text().trimmed();
    s.qualityFallback = m_fallback->isChecked();
    s.loginCookie = m_cookie->text().trimmed();
    s.lyrics.mode = LyricsMode(m_lyrics->currentIndex());
    s.lyrics.encoding = LyricsEncoding(m_lyricsEncoding->currentIndex());
    s.lyrics.translation = m_translation->isChecked();
    s.maxTransfers = m_transfers->value();
    s.submissionGapMs = m_gap->value();
    s.writeTags = m_tags->isChecked();
    s.skipSaved = m_skipSaved->isChecked();
    s.checkLossless = m_checkLossless->isChecked();
    s.fileNamePattern = m_pattern->text();
    s.checkUpdates = m_updates->isChecked();
    s.proxyMode = ProxyMode(m_proxyMode->currentIndex());
    s.proxyHost = m_proxyHost->text().trimmed();
    s.proxyPort = m_proxyPort->value();
    return s;
}

QString SettingsPanel::problemText(const QString &field) const
{
    // A field without a problem label gives an empty string.
    const QLabel *label = m_problems.value(field);
    return label ? label->text() : QString();
}

void SettingsPanel::check()
{
    // Every label is cleared first, so a field that has just been corrected loses its old message.
    for (QLabel *label : std::as_const(m_problems))
        label->clear();
    const QList<SettingsProblem> problems = settingsProblems(values());
    for (const SettingsProblem &problem : problems) {
        if (QLabel *label = m_problems.value(problem.field))
            label->setText(problem.text);
    }
    // Relies on ProxyMode's order: Http and every mode after it take a host and port from the
    // user, and the modes before it leave both disabled.
    const bool manual = m_proxyMode->currentIndex() >= int(ProxyMode::Http);
    m_proxyHost->setEnabled(manual);
    m_proxyPort->setEnabled(manual);
    // With no matching source the lambda returns false, and the resolver, fallback and cookie
    // fields are all disabled.
    const SourceEntry *source = findSource(m_source->currentData().toString());
    const auto ownField = [source](SettingId id) { return source && source->fields.contains(id); };
    m_resolver->setEnabled(ownField(SettingId::ResolverPage));
    m_fallback->setEnabled(ownField(SettingId::QualityFallback));
    m_cookie->setEnabled(ownField(SettingId::LoginCookie));
    const bool lyrics = m_lyrics->currentIndex() != int(LyricsMode::None);
    m_translation->setEnabled(lyrics);
    // The encoding only matters when lyrics go to a file, so only the File and Both modes enable
    // it.
    m_lyricsEncoding->setEnabled(m_lyrics->currentIndex() == int(LyricsMode::File) ||
                                 m_lyrics->currentIndex() == int(LyricsMode::Both));
    m_save->setEnabled(problems.isEmpty());
    // An edit makes an earlier "saved" stale; a problem says why 保存 waits, naming the
    // first field at fault as the panel lists them.
    QString first;
    // The table's order decides which field is named: the earliest field in settingFields that has
    // a problem, however many problems there are.
    for (const SettingField &field : settingFields()) {
        if (first.isEmpty() && std::any_of(problems.begin(), problems.end(),
                                           [&](const SettingsProblem &p) { return p.field == field.key; }))
            first = field.caption;
    }
    // No problems gives an empty status, which also wipes a restore prompt or an older message.
    // For example, two problems read "有 2 项需要修改（<first caption>），改好后才能保存".
    setStatus(problems.isEmpty()
                  ? QString()
                  : u"有 %1 项需要修改（%2），改好后才能保存"_s.arg(problems.size()).arg(first),
              true);
}

QString SettingsPanel::statusText() const
{
    return m_status->text();
}

void SettingsPanel::setStatus(const QString &text, bool problem)
{
    m_status->setText(text);
    // Red for a problem or warning, green for anything else.
    m_status->setStyleSheet(problem ? u"color: rgb(200, 0, 0);"_s : u"color: rgb(0, 128, 0);"_s);
}

} // namespace lyrobin
