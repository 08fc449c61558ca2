// Feeds arbitrary text to the scene-file reader of the command-line host.
// Every input gives a scene or one error with its position; none may crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/tessark/SceneLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    tessark::SceneError error;
    // Paths in the scene are taken relative to a folder that does not exist,
    // so no input can make the reader open a file of this machine.
    (void)tessark::ParseSceneText(text, "/nonexistent-fuzz-folder/scene.toml", &error);
    return 0;
}
