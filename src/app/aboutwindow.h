#pragma once

#include <functional>
#include <QUrl>
#include <QWidget>

class QLabel;
class QPushButton;

namespace lyrobin {

// The About window: a picture, the version, two credit lines, "确定" and "查看新版本".
// There is at most one; "确定" closes it and the next opening builds it afresh.
class FrmAbout final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FrmAbout)

public:
    // Opens the address in the user's web browser (replaceable for tests).
    using Opener = std::function<void(const QUrl &)>;

    // Shows the one About window, creating it when none is open.
    static FrmAbout *open();
    static FrmAbout *instance();
    static void setOpener(Opener opener);

    // "查看新版本": opens an http or https address; anything else opens nothing. The button
    // is shown only while there is such an address.
    static bool OpenAddress(const QString &address);

    QPushButton *okButton() const { return m_buttons[0]; }
    QPushButton *newVersionButton() const { return m_buttons[1]; }
    QWidget *picture() const { return m_picture; }
    QLabel *background() const { return m_background; }

private:
    FrmAbout();
    ~FrmAbout() override;

    QLabel *m_background = nullptr; // Image2
    QWidget *m_picture = nullptr;   // Picture1, clipped to a circle
    QPushButton *m_buttons[2] = {nullptr, nullptr};
};

} // namespace lyrobin
