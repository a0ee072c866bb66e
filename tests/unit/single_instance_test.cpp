// The lock by which one shell runs per user data folder, without a session
// bus (the hand-over on the bus is the process tests' matter).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/single_instance.hpp"
#include "test_support.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing_support::fake_env;

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/corvanta-instance-XXXXXX";
        root_ = mkdtemp(dir);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string root_;
    const EnvLookup no_bus_ = fake_env({});
};

TEST_F(SingleInstance, AFolderHasOneHolderUntilItLetsGo) {
    const std::string data = root_ + "/home/.local/share/top.quillmoor.deskora";
    auto first = desktop::claim_instance(data, no_bus_);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_NE(first->hold, nullptr) << "the first claim makes the folder and holds it";

    auto second = desktop::claim_instance(data, no_bus_);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second->hold, nullptr);
    EXPECT_FALSE(second->handed_over);
    EXPECT_EQ(second->why_not, "no session bus");

    auto elsewhere = desktop::claim_instance(root_ + "/other-home/.local/share/top.quillmoor.deskora", no_bus_);
    ASSERT_TRUE(elsewhere.ok()) << elsewhere.error();
    EXPECT_NE(elsewhere->hold, nullptr) << "another folder is another user's";

    first->hold.reset();  // as when the first shell ends
    auto after = desktop::claim_instance(data, no_bus_);
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_NE(after->hold, nullptr);
}

TEST_F(SingleInstance, AFolderThatCannotBeMadeIsAnError) {
    std::ofstream(root_ + "/share");  // a file where the folder's parent would be
    auto claim = desktop::claim_instance(root_ + "/share/top.quillmoor.deskora", no_bus_);
    ASSERT_FALSE(claim.ok());
    EXPECT_NE(claim.error().find(root_ + "/share/top.quillmoor.deskora"), std::string::npos) << claim.error();
}

}  // namespace
}  // namespace corvanta
