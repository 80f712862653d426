#pragma once

namespace lyrobin {

// Settings that must be in place before the application object exists: shared OpenGL
// contexts for the browser engine and the sandbox switch the engine needs when run as root.
void prepareProcessEnvironment();

// Maps the font families the windows ask for (宋体, 黑体) to an installed CJK font.
void installFontSubstitutions();

} // namespace lyrobin
