#pragma once

namespace lyrobin {

// Settings that must be in place before the application object exists: shared OpenGL
// contexts for the browser engine and the sandbox switch the engine needs when run as root.
void prepareProcessEnvironment();

// Maps the font families the windows ask for (宋体, 黑体) to an installed CJK font.
void installFontSubstitutions();
// Qt's own texts (the line edit's menu, the folder picker's buttons) in Chinese, as the rest
// of the program: Qt's translations for zh_CN when they are installed. False without them.
bool installQtTranslations();

} // namespace lyrobin
