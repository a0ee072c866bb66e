#pragma once
// The system's URL opener. Fixed when the program is linked: the product uses
// the platform's opener, test builds point at a recording script.

namespace corvanta {

extern const char* const URL_OPENER;

}  // namespace corvanta
