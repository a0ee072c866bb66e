#pragma once
// What the tests of the figure viewer share: the engine's figure addresses,
// the viewer windows open, what a viewer shows, and a fixture that closes
// every viewer after each test.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gui_support.hpp"

namespace corvanta::gui {

// A PNG of one pixel.
std::string pixel_png();

// The full file of an artifact of project prj_1 at the engine's origin, with its boot token.
std::string figure_url(const std::string& artifact);

// The labels of the viewer windows open now.
std::vector<std::string> viewer_labels();

// What the viewer shows once it has shown anything: "figure <width>x<height>"
// for an image, else its text; empty when it shows nothing within `limit`
// (or once `or_until` holds).
std::string shown(
    const desktop::Window& viewer, const std::function<bool()>& or_until = [] { return false; },
    std::chrono::milliseconds limit = std::chrono::seconds(10));

class ViewerWindowsTest : public WindowsTest {
protected:
    void TearDown() override;
};

}  // namespace corvanta::gui
