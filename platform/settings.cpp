#include "platform/settings.h"

#include <cstdlib>

namespace {

const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

bool read_settings(settings& out, std::string& error) {
    if (const char* value = variable("RUVEL_DISPLAY")) {
        const std::string mode = value;
        if (mode == "none") {
            out.display = display_mode::none;
        } else {
            error = "RUVEL_DISPLAY: '" + mode + "' is not a display mode (none)";
            return false;
        }
    }
    if (const char* value = variable("RUVEL_VRAM")) out.vram_path = value;
    if (const char* value = variable("RUVEL_SNAPSHOT")) out.snapshot_dir = value;
    return true;
}
