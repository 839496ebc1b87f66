/*
 * Builds Settings from the UTF-8 values compiled into build_settings. The tool timeouts, the
 * executable path and the network silence limit keep the defaults declared in the struct.
 */
#include "settings.h"

#include "build_settings.h"

namespace tunnelyard {

Settings Settings::built_in() {
    Settings settings;
    settings.file_server_url = QString::fromUtf8(build_settings::file_server_url);
    settings.ca_bundle = QString::fromUtf8(build_settings::ca_bundle);
    settings.update_public_key = QString::fromUtf8(build_settings::update_public_key);
    return settings;
}

}  // namespace tunnelyard
