/*
 * Exposes the URL opener's path from the build settings as a constant.
 */
#include "build_settings.hpp"
#include "util/url_opener.hpp"

namespace corvanta {

const char* const URL_OPENER = URL_OPENER_PATH;

}  // namespace corvanta
