#pragma once

namespace lyrobin::test {

// Puts the process into the headless state the tests need before any application object
// exists: the offscreen platform when none is set, a private runtime folder, software
// rendering for the browser engine.
void prepareHeadlessEnvironment();

} // namespace lyrobin::test
