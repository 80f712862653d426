#pragma once

namespace lyrobin {

// Settings that must be in place before the application object exists: shared OpenGL
// contexts for the browser engine and the sandbox switch the engine needs when run as root.
void prepareProcessEnvironment();

// The windows keep the skin's own light colours whatever the desktop's theme: a dark theme's
// light text would meet the skin's white and grey backgrounds. The style's standard (light)
// palette goes to the whole application (which drops the palettes a platform theme gives
// widget classes); a theme changed while the program runs is overridden again.
void useOwnPalette();

// Maps the font families the windows ask for (宋体, 黑体) to an installed CJK font.
void installFontSubstitutions();
// Qt's own texts (the line edit's menu, the folder picker's buttons) in Chinese, as the rest
// of the program: Qt's translations for zh_CN when they are installed. False without them.
bool installQtTranslations();

} // namespace lyrobin
