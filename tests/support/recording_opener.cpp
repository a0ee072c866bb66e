#include "util/url_opener.hpp"

namespace corvanta {

// Test builds open nothing: they record what would have been opened.
const char* const URL_OPENER = RECORDING_OPENER;

}  // namespace corvanta
